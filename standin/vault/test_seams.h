// The vault stand-in's test seam: an export beside the library's own functions, found by
// a test of the same process with GetProcAddress (the plug-in never calls it). It
// chooses where the failure switch is read, never what a function does when it works.
//
// QnVarnStandin_SetFailureKey(keyBelowHKCU) (cdecl): the failure switch (failure_switch.h)
// is read from the key `keyBelowHKCU` below HKEY_CURRENT_USER from the next call of any
// export on, so that each test can use a key of its own; null or empty names the default
// key "Software\Quillon\VarnlibStandin\FailureSwitch" again, which is the key until the
// seam is set. The library keeps its own copy of the text. Answers false, with the key
// in force unchanged, when the copy cannot be made. Safe to call from any thread.
#pragma once

#include <windows.h>

inline constexpr char kQnVarnStandinSetFailureKey[] = "QnVarnStandin_SetFailureKey";
using QnVarnStandinSetFailureKeyFn = bool (*)(const wchar_t* keyBelowHKCU);

// The seam of the loaded stand-in; false when the library is not loaded, lacks it or
// refused the key.
[[nodiscard]] inline bool QnVarnStandinSetFailureKey(const wchar_t* keyBelowHKCU) {
  const HMODULE library = GetModuleHandleW(L"qn_varnlib_32.dll");
  if (library == nullptr) return false;
  auto seam = reinterpret_cast<QnVarnStandinSetFailureKeyFn>(
      reinterpret_cast<void*>(GetProcAddress(library, kQnVarnStandinSetFailureKey)));
  if (seam == nullptr) return false;
  return seam(keyBelowHKCU);
}
