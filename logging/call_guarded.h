// CallGuarded: the one guard for every boundary that Windows or a foreign library calls
// through (the export, the host's entry points, IPC, vault, settings and account
// callbacks, thread procedures). Nothing may unwind across such a boundary: the guard
// runs the body, and on any exception logs at level 2 and answers `failure`.
//
//   return Qn::CallGuarded<uint32_t>(kFailure, [&] { return plugin->PluginInitialize(); });
//   Qn::CallGuarded([&] { plugin->PluginStop(); });
#pragma once

#include <exception>
#include <utility>

#include "logging/qn_orb_log.h"

namespace Qn {

template <typename Result, typename Body>
Result CallGuarded(Result failure, Body&& body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (const std::exception& e) {
    QN_ORB_LOG(QnOrbLogging::Level::kError, L"Unexpected exception: %hs", e.what());
  } catch (...) {
    QN_ORB_LOG(QnOrbLogging::Level::kError, L"Unexpected exception");
  }
  return failure;
}

// The same for a boundary without a meaningful result.
template <typename Body>
void CallGuarded(Body&& body) noexcept {
  CallGuarded(false, [&] {
    std::forward<Body>(body)();
    return true;
  });
}

}  // namespace Qn
