// What the endpoint handler tests share: recording fakes for the plug-in's side (the
// vault's SetServiceInfo step, onEndpointChanged, the availability callback) and the
// stand-ins' counters.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "product/qn_varnlib_32.h"
#include "sync/service_endpoint_handler.h"

namespace TestSupport {

// One QnVarn_SetServiceInfo call as the vault library would have received it.
struct AppliedEndpoint {
  QnVarnStorageHandle handle = 0;
  std::string baseUrl;
  Qn::Varn::ServiceEndpointHandler::Pairs first;
  Qn::Varn::ServiceEndpointHandler::Pairs second;
  bool operator==(const AppliedEndpoint&) const = default;
};

// Records every call of RecordServiceInfo (the handler's SetServiceInfo step).
class ServiceInfoRecorder {
 public:
  static QnVarnResult __stdcall RecordServiceInfo(QnVarnStorageHandle handle, const char* baseUrl,
                                                  uint32_t firstCount,
                                                  const QnVarnServicePair* first,
                                                  uint32_t secondCount,
                                                  const QnVarnServicePair* second) {
    AppliedEndpoint applied{handle, baseUrl, Copy(first, firstCount), Copy(second, secondCount)};
    std::lock_guard guard(Lock());
    Calls().push_back(std::move(applied));
    return 0;
  }
  static std::vector<AppliedEndpoint> Take() {
    std::lock_guard guard(Lock());
    return std::exchange(Calls(), {});
  }

 private:
  static Qn::Varn::ServiceEndpointHandler::Pairs Copy(const QnVarnServicePair* pairs,
                                                      uint32_t count) {
    Qn::Varn::ServiceEndpointHandler::Pairs copy;
    for (uint32_t i = 0; i < count; ++i) copy.emplace_back(pairs[i].name, pairs[i].value);
    return copy;
  }
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::vector<AppliedEndpoint>& Calls() {
    static std::vector<AppliedEndpoint> calls;
    return calls;
  }
};

// The plug-in's availability callback: records (user data, event, code).
struct AvailabilityRecorder {
  std::vector<std::tuple<void*, int32_t, int32_t>> calls;
  static void __stdcall OnAvailability(void* userData, int32_t event, int32_t code) {
    static_cast<AvailabilityRecorder*>(userData)->calls.emplace_back(userData, event, code);
  }
};

// A cdecl counter exported by a loaded stand-in; -999 when it is missing.
inline int32_t StandinCounter(const wchar_t* library, const char* name) {
  using CounterFn = int32_t (*)();
  const HMODULE module = GetModuleHandleW(library);
  auto fn = module != nullptr
                ? reinterpret_cast<CounterFn>(reinterpret_cast<void*>(GetProcAddress(module, name)))
                : nullptr;
  return fn != nullptr ? fn() : -999;
}

}  // namespace TestSupport
