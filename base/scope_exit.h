// ScopeExit: runs a callable once when it leaves scope, on every way out (return, throw).
//
// For clean-up steps that are not the closing of one resource (those have an owner in
// base/unique_resource.h): leaving a table, resetting a flag, notifying waiters. The
// callable must not throw, since it runs from a destructor. Not copyable or movable: it
// belongs to the scope that declares it.
//
//   confirming_.push_back(candidate);
//   const Qn::ScopeExit leave([&] { RemoveFromConfirming(candidate); });
#pragma once

#include <utility>

namespace Qn {

template <typename Callable>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Callable callable) : callable_(std::move(callable)) {}
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ~ScopeExit() { callable_(); }

 private:
  Callable callable_;
};

}  // namespace Qn
