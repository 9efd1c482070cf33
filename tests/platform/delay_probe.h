// The probe library of the delay-load tests (varn_delay_probe.dll, also copied under
// other names). It counts the calls of its OrbDelayLoadDependencies and keeps the
// namespace it was given. Probe_Missing is imported but deliberately not exported.
#pragma once

#include <cstdint>

extern "C" {
void __stdcall Probe_DelayLoadInitialize();
int32_t __stdcall Probe_DependenciesCalls();
// The namespace of the last call, "<null>" for a null pointer, "" before any call.
const wchar_t* __stdcall Probe_DependenciesNamespace();
// The namespace pointer of the last call as given, to be read after the call.
const wchar_t* __stdcall Probe_DependenciesNamespacePointer();
// 1 when the last record had size 16, flags 0 and no directory.
int32_t __stdcall Probe_DependenciesInfoWellFormed();
void __stdcall Probe_Missing();
}

using ProbeCallsFn = int32_t(__stdcall*)();
using ProbeNamespaceFn = const wchar_t*(__stdcall*)();
