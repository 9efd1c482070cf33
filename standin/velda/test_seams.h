// The settings stand-in's test seam: an export beside the library's own functions, found
// by a test of the same process with GetProcAddress (the plug-in never calls it). It
// reports what the library saw, never changes what it does.
//
// OrbVeldaStandin_SubscriptionsLiveAtClose() (cdecl): how many subscriptions were still
// registered on handles at the moment OrbVelda_CloseHandle closed them, summed over every
// handle of the process since the library loaded. The stand-in ends such subscriptions
// with their handle, so a caller that forgets to unsubscribe goes unnoticed otherwise; a
// real library may call a subscription that outlives its owner's intent. The count only
// grows: a test compares it before and after the close it is about. Safe to call from any
// thread; a close is counted before it returns.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>

inline constexpr char kOrbVeldaStandinSubscriptionsLiveAtClose[] =
    "OrbVeldaStandin_SubscriptionsLiveAtClose";
using OrbVeldaStandinSubscriptionsLiveAtCloseFn = int32_t (*)();

// The count of the loaded stand-in; empty when the library is not loaded or lacks the seam.
[[nodiscard]] inline std::optional<int32_t> OrbVeldaStandinSubscriptionsLiveAtClose() {
  const HMODULE library = GetModuleHandleW(L"qn_orb_velda_32.dll");
  if (library == nullptr) return std::nullopt;
  auto seam = reinterpret_cast<OrbVeldaStandinSubscriptionsLiveAtCloseFn>(reinterpret_cast<void*>(
      GetProcAddress(library, kOrbVeldaStandinSubscriptionsLiveAtClose)));
  if (seam == nullptr) return std::nullopt;
  return seam();
}
