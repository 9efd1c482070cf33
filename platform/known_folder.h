// Well-known folders of the user or the machine, read the way Windows keeps them.
//
// GetKnownFolder reads the shell-folder value from the registry (machine folders from
// HKEY_LOCAL_MACHINE in the default view; user folders from HKEY_CURRENT_USER, or from
// HKEY_USERS\<sid> when a SID is given, in the 64-bit view), substitutes the profile
// folder of that SID, expands environment variables and, only without a SID, falls back
// to the shell's SHGetFolderPathW (shell32.dll loaded from the system directory). With a
// SID whose profile entry is missing a user folder resolves to empty text. The result
// is empty when nothing resolves. Stateless, any thread, no log lines.
#pragma once

#include <cstdint>
#include <string>

namespace Qn {

enum class KnownFolder : uint32_t {
  CommonAppData = 0,
  CommonDesktop = 1,
  CommonStartMenu = 2,
  CommonPrograms = 3,
  CommonStartup = 4,
  ProgramFiles = 5,
  ProgramFilesX86 = 6,
  // 7 names no folder; ids above 7 are user folders.
  AppData = 8,
  LocalAppData = 9,
  Desktop = 10,
  Personal = 11,
  MyPictures = 12,
  MyMusic = 13,
  MyVideo = 14,
  Favorites = 15,
  StartMenu = 16,
  Programs = 17,
  Startup = 18,
  InternetCache = 19,
  Profile = 20,
};

[[nodiscard]]
std::wstring GetKnownFolder(KnownFolder id);
[[nodiscard]]
std::wstring GetKnownFolder(KnownFolder id, const std::wstring& userSid);

}  // namespace Qn
