/*
 * Records what the loader passes to OrbDelayLoadDependencies, so that tests can read it back
 * through the exported getters. Each loaded copy of the library has its own counters and starts at
 * zero.
 */
#include "delay_probe.h"

#include <cwchar>

#include "platform/delay_load_manager.h"

namespace {
int32_t calls = 0;
int32_t wellFormed = 0;
wchar_t lastNamespace[260] = L"";
const wchar_t* lastNamespacePointer = nullptr;
}  // namespace

extern "C" {

void __stdcall Probe_DelayLoadInitialize() {}

int32_t __stdcall Probe_DependenciesCalls() { return calls; }

const wchar_t* __stdcall Probe_DependenciesNamespace() { return lastNamespace; }

const wchar_t* __stdcall Probe_DependenciesNamespacePointer() { return lastNamespacePointer; }

int32_t __stdcall Probe_DependenciesInfoWellFormed() { return wellFormed; }

void __stdcall OrbDelayLoadDependencies(const Qn::DelayLoadDependenciesInfo* info) {
  ++calls;
  wellFormed = info != nullptr && info->size == 16 && info->flags == 0 &&
               info->directory == nullptr;
  lastNamespacePointer = info != nullptr ? info->namespaceName : nullptr;
  const wchar_t* name = info != nullptr && info->namespaceName != nullptr ? info->namespaceName
                                                                          : L"<null>";
  // wcsncpy adds no terminator when the name has 259 or more characters, so the last element is
  // set separately.
  std::wcsncpy(lastNamespace, name, 259);
  lastNamespace[259] = L'\0';
}

}  // extern "C"
