#include "platform/known_folder.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include "platform/path_helpers.h"
#include "scoped_test_key.h"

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

TEST(KnownFolder, IdsWithoutAFolderGiveEmptyText) {
  EXPECT_EQ(GetKnownFolder(static_cast<KnownFolder>(7)), L"");
  EXPECT_EQ(GetKnownFolder(static_cast<KnownFolder>(21)), L"");
  EXPECT_EQ(GetKnownFolder(static_cast<KnownFolder>(1000)), L"");
}

}  // namespace
