// The IPC stand-in's test seams: exports beside the library's own functions, found by a
// test of the same process with GetProcAddress (the plug-in never calls them). They
// change what the library reports, never what it checks for itself.
//
// QnIpcStandin_ReportClientsAsOtherUser(count) (cdecl): the next `count` messages that
// any server of this process hands to its callback report their client as another user
// (QnIPC_MessageIsClientCurrentUser answers false), whatever the pipe says;
// kQnIpcStandinEveryClient reports every message so until the seam is set to 0 again.
// Wine runs every process as the same user, so this is how admission by user is tested.
// Safe to call from any thread; a message counts when its callback starts.
#pragma once

#include <windows.h>

#include <cstdint>

inline constexpr uint32_t kQnIpcStandinEveryClient = 0xFFFFFFFFu;
inline constexpr char kQnIpcStandinReportClientsAsOtherUser[] =
    "QnIpcStandin_ReportClientsAsOtherUser";
using QnIpcStandinReportClientsAsOtherUserFn = void (*)(uint32_t count);

// The seam of the loaded stand-in; false when the library is not loaded or lacks it.
inline bool QnIpcStandinReportClientsAsOtherUser(uint32_t count) {
  const HMODULE library = GetModuleHandleW(L"qn_orb_ipc_32.dll");
  if (library == nullptr) return false;
  auto seam = reinterpret_cast<QnIpcStandinReportClientsAsOtherUserFn>(reinterpret_cast<void*>(
      GetProcAddress(library, kQnIpcStandinReportClientsAsOtherUser)));
  if (seam == nullptr) return false;
  seam(count);
  return true;
}
