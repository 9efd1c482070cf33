#include "platform/known_folder.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <vector>

#include "platform/path_helpers.h"
#include "tests/support/scoped_test_key.h"

namespace {

using Qn::GetKnownFolder;
using Qn::KnownFolder;

constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kProfileList[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

std::wstring ShellPath(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl, nullptr, 0, buffer) != S_OK) return {};
  return buffer;
}

std::wstring Expanded(std::wstring text) {
  Qn::ExpandEnvironment(text);
  return text;
}

// A made-up user: its shell folders under HKEY_USERS\<sid> and, optionally, its entry in
// the profile list. Both go with the object.
class FakeUser {
 public:
  explicit FakeUser(bool withProfile)
      : sid_(L"S-1-5-21-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(GetTickCount64() % 100000) + L"-4242"),
        hive_(HKEY_USERS, sid_) {
    hive_.SetRaw(kUserShellFolders, L"Local AppData", REG_EXPAND_SZ,
                 L"%USERPROFILE%\\AppData\\Local", sizeof(L"%USERPROFILE%\\AppData\\Local"));
    if (withProfile) {
      profile_ = std::make_unique<ScopedTestKey>(HKEY_LOCAL_MACHINE,
                                                 std::wstring(kProfileList) + L"\\" + sid_);
      profile_->SetRaw(L"", L"ProfileImagePath", REG_EXPAND_SZ, L"%SystemDrive%\\Users\\varnfake",
                       sizeof(L"%SystemDrive%\\Users\\varnfake"));
    }
  }
  const std::wstring& sid() const { return sid_; }

 private:
  std::wstring sid_;
  ScopedTestKey hive_;
  std::unique_ptr<ScopedTestKey> profile_;
};

TEST(KnownFolder, UserFolderOfAnotherUserUsesTheirProfile) {
  FakeUser user(true);
  EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData, user.sid()),
            Expanded(L"%SystemDrive%\\Users\\varnfake\\AppData\\Local"));
  // Not resolved by the registry and never by the shell: empty.
  EXPECT_EQ(GetKnownFolder(KnownFolder::Desktop, user.sid()), L"");
}

TEST(KnownFolder, SidWithoutProfileEntryResolvesToNothing) {
  FakeUser user(false);
  EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData, user.sid()), L"");
}

TEST(KnownFolder, MachineFolderIgnoresTheSid) {
  FakeUser user(false);
  const std::wstring common = GetKnownFolder(KnownFolder::CommonAppData);
  ASSERT_FALSE(common.empty());
  EXPECT_EQ(GetKnownFolder(KnownFolder::CommonAppData, user.sid()), common);
}

TEST(KnownFolder, CurrentUserFoldersMatchTheShell) {
  const std::wstring local = GetKnownFolder(KnownFolder::LocalAppData);
  ASSERT_FALSE(local.empty());
  EXPECT_EQ(local, ShellPath(CSIDL_LOCAL_APPDATA));
  EXPECT_EQ(GetKnownFolder(KnownFolder::Profile), Expanded(L"%USERPROFILE%"));
  EXPECT_FALSE(GetKnownFolder(KnownFolder::ProgramFilesX86).empty());
}

// Changes one shared registry value for the test's duration and puts the original back
// (type and bytes) afterwards. The tests using it hold the lock "user_shell_folders".
class ValueOverride {
 public:
  ValueOverride(HKEY root, std::wstring keyPath, std::wstring name)
      : root_(root), keyPath_(std::move(keyPath)), name_(std::move(name)) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_, keyPath_.c_str(), 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
      DWORD size = 0;
      if (RegQueryValueExW(key, name_.c_str(), nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
        data_.resize(size);
        existed_ = RegQueryValueExW(key, name_.c_str(), nullptr, &type_, data_.data(), &size) ==
                   ERROR_SUCCESS;
      }
      RegCloseKey(key);
    }
  }
  ~ValueOverride() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_, keyPath_.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
    if (existed_) {
      RegSetValueExW(key, name_.c_str(), 0, type_, data_.data(), static_cast<DWORD>(data_.size()));
    } else {
      RegDeleteValueW(key, name_.c_str());
    }
    RegCloseKey(key);
  }
  void Set(const std::wstring& value, DWORD type) const {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(root_, keyPath_.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegSetValueExW(key, name_.c_str(), 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
  void Delete() const {
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(root_, keyPath_.c_str(), 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
    RegDeleteValueW(key, name_.c_str());
    RegCloseKey(key);
  }
  bool existed() const { return existed_; }

 private:
  HKEY root_;
  std::wstring keyPath_;
  std::wstring name_;
  DWORD type_ = REG_NONE;
  std::vector<uint8_t> data_;
  bool existed_ = false;
};

TEST(KnownFolderCurrentUser, ProfileRelativeValueAndShellFallback) {
  // User folders are read in the 64-bit view; HKCU\Software is shared by both views.
  ValueOverride local(HKEY_CURRENT_USER, kUserShellFolders, L"Local AppData");
  ASSERT_TRUE(local.existed());
  local.Set(L"%USERPROFILE%\\VarnRelative", REG_EXPAND_SZ);
  EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), Expanded(L"%USERPROFILE%\\VarnRelative"));
  local.Delete();
  const std::wstring shell = ShellPath(CSIDL_LOCAL_APPDATA);
  ASSERT_FALSE(shell.empty());
  local.Delete();  // the shell may have written its default back
  EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), shell);
}

TEST(KnownFolderCurrentUser, ProgramFilesX86FallsBackToProgramFilesDir) {
  // Machine folders are read in this 32-bit module's own view.
  const wchar_t* currentVersion = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
  ValueOverride x86(HKEY_LOCAL_MACHINE, currentVersion, L"ProgramFilesDir (x86)");
  ValueOverride plain(HKEY_LOCAL_MACHINE, currentVersion, L"ProgramFilesDir");
  plain.Set(L"C:\\VarnPlainProgramFiles", REG_SZ);
  x86.Set(L"C:\\VarnX86ProgramFiles", REG_SZ);
  EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFilesX86), L"C:\\VarnX86ProgramFiles");
  x86.Delete();
  EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFilesX86), L"C:\\VarnPlainProgramFiles");
  EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFiles), L"C:\\VarnPlainProgramFiles");
}

TEST(KnownFolder, IdsWithoutAFolderGiveEmptyText) {
  EXPECT_EQ(GetKnownFolder(static_cast<KnownFolder>(7)), L"");
  EXPECT_EQ(GetKnownFolder(static_cast<KnownFolder>(21)), L"");
  EXPECT_EQ(GetKnownFolder(static_cast<KnownFolder>(1000)), L"");
}

}  // namespace
