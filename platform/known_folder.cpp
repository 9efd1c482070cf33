#include "platform/known_folder.h"

#include <windows.h>

#include <mutex>
#include <utility>

#include "platform/path_helpers.h"
#include "platform/platform_test_seams.h"
#include "base/unique_resource.h"
#include "platform/win32_registry.h"

namespace Qn {

namespace {

constexpr wchar_t kUserShellFolders[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr wchar_t kProfileList[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr int kNoCsidl = -1;
constexpr uint32_t kLastMachineFolder = 7;

struct FolderRow {
  const wchar_t* valueName;  // null: nothing to read
  int csidl;
};

// Indexed by id 0..20. ProgramFiles rows read from kCurrentVersion, Profile has a fixed
// raw value; both are handled where the raw value is read.
constexpr FolderRow kFolders[] = {
    {L"Common AppData", 0x23},       {L"Common Desktop", 0x19},
    {L"Common Start Menu", 0x16},    {L"Common Programs", 0x17},
    {L"Common Startup", 0x18},       {L"ProgramFilesDir", 0x26},
    {L"ProgramFilesDir (x86)", 0x2A}, {nullptr, kNoCsidl},
    {L"AppData", 0x1A},              {L"Local AppData", 0x1C},
    {L"Desktop", 0x00},              {L"Personal", 0x05},
    {L"My Pictures", 0x27},          {L"My Music", 0x0D},
    {L"My Video", 0x0E},             {L"Favorites", 0x06},
    {L"Start Menu", 0x0B},           {L"Programs", 0x02},
    {L"Startup", 0x07},              {L"Cache", 0x20},
    {nullptr, 0x28},
};
constexpr uint32_t kFolderCount = sizeof(kFolders) / sizeof(kFolders[0]);

using SHGetFolderPathWFn = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

std::wstring ShellFolder(uint32_t id) {
  if (id >= kFolderCount || kFolders[id].csidl == kNoCsidl) return {};
  const std::wstring systemDirectory = GetSystemDirectory();
  UniqueModule shell32(LoadLibraryW(JoinPath(systemDirectory, L"shell32.dll").c_str()));
  if (!shell32) return {};
  auto getFolderPath = reinterpret_cast<SHGetFolderPathWFn>(
      reinterpret_cast<void*>(GetProcAddress(shell32.get(), "SHGetFolderPathW")));
  if (getFolderPath == nullptr) return {};
  wchar_t buffer[MAX_PATH] = {};
  if (getFolderPath(nullptr, kFolders[id].csidl, nullptr, 0, buffer) != 0) return {};
  return buffer;
}

// The SID's profile folder substituted for %USERPROFILE%; empty when the SID has no
// profile entry.
std::wstring SubstituteProfile(const std::wstring& userSid, const std::wstring& path) {
  Win32Registry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  std::wstring profile;
  if (!registry.ReadString(std::wstring(kProfileList) + L"\\" + userSid, L"ProfileImagePath",
                           profile)) {
    return {};
  }
  return ReplaceAll(path, L"%USERPROFILE%", profile, false);
}

// The test seam's prefix (empty: the real keys). Made on first use and never destroyed,
// so that folders read during static destruction still find it.
struct KeyPrefix {
  std::mutex lock;
  std::wstring prefix;  // guarded by lock
};
KeyPrefix& KeyPrefixState() {
  static KeyPrefix* const state = new KeyPrefix;
  return *state;
}

// `path` below the test seam's prefix, or `path` itself without one.
std::wstring Redirected(const std::wstring& path) {
  KeyPrefix& state = KeyPrefixState();
  std::lock_guard lock(state.lock);
  return state.prefix.empty() ? path : state.prefix + L"\\" + path;
}

}  // namespace

std::wstring PlatformTestSeams::SetKnownFolderKeyPrefix(std::wstring prefix) {
  KeyPrefix& state = KeyPrefixState();
  std::lock_guard lock(state.lock);
  return std::exchange(state.prefix, std::move(prefix));
}

std::wstring GetKnownFolder(KnownFolder id) { return GetKnownFolder(id, std::wstring()); }

std::wstring GetKnownFolder(KnownFolder folder, const std::wstring& userSid) {
  const uint32_t id = static_cast<uint32_t>(folder);
  const bool userFolder = id > kLastMachineFolder;

  Win32Registry registry;
  registry.SetRootKey(HKEY_LOCAL_MACHINE);
  registry.SetAccessFlags(0);
  std::wstring keyPath = Redirected(kUserShellFolders);
  const std::wstring currentVersion = Redirected(kCurrentVersion);
  if (userFolder) {
    if (!userSid.empty()) {
      registry.SetRootKey(HKEY_USERS);
      keyPath = userSid + L"\\" + keyPath;
    } else {
      registry.SetRootKey(HKEY_CURRENT_USER);
    }
    registry.SetAccessFlags(KEY_WOW64_64KEY);
  }

  // A read that fails leaves `path` empty, which is how the caller learns of it.
  std::wstring path;
  if (folder == KnownFolder::Profile) {
    path = L"%USERPROFILE%";
  } else if (folder == KnownFolder::ProgramFiles) {
    (void)registry.ReadString(currentVersion, L"ProgramFilesDir", path);
  } else if (folder == KnownFolder::ProgramFilesX86) {
    if (!registry.ReadString(currentVersion, L"ProgramFilesDir (x86)", path)) {
      (void)registry.ReadString(currentVersion, L"ProgramFilesDir", path);
    }
  } else if (id < kFolderCount && kFolders[id].valueName != nullptr) {
    (void)registry.ReadString(keyPath, kFolders[id].valueName, path);
  }

  if (!userSid.empty() && userFolder) {
    path = SubstituteProfile(userSid, path);
    if (path.empty()) return {};
  }
  ExpandEnvironment(path);
  if (path.empty() && userSid.empty()) path = ShellFolder(id);
  return path;
}

}  // namespace Qn
