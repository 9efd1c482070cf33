#include "platform/known_folder.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <vector>

#include "platform/path_helpers.h"
#include "platform/platform_test_seams.h"
#include "tests/support/scoped_test_key.h"
#include "tests/support/unique_name.h"

namespace {

using Qn::GetKnownFolder;
using Qn::KnownFolder;

constexpr wchar_t kUserShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t kCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr wchar_t kProfileList[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Gives the shell's own answer as the expected value. Failure gives empty text, so a test should
// make sure that one side is not empty before comparing.
std::wstring ShellPath(int csidl) {
  wchar_t buffer[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, csidl, nullptr, 0, buffer) != S_OK) return {};
  return buffer;
}

// Expands with this process's environment, so %USERPROFILE% becomes the profile of the user
// running the test. The parameter is a copy because ExpandEnvironment changes its argument in
// place.
std::wstring Expanded(std::wstring text) {
  Qn::ExpandEnvironment(text);
  return text;
}

// A made-up user: its shell folders under HKEY_USERS\<sid> and, optionally, its entry in
// the profile list. Both go with the object.
class FakeUser {
 public:
  // Process id and tick count keep test processes apart: id 1234 at tick 987654321 gives
  // S-1-5-21-1234-54321-4242. The sizes passed to SetRaw are in bytes and include the terminator,
  // which sizeof of a wide literal yields.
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
  // Must stay ahead of hive_, which is constructed from it; members are initialised in order of
  // declaration.
  std::wstring sid_;
  ScopedTestKey hive_;
  std::unique_ptr<ScopedTestKey> profile_;
};

TEST(KnownFolder, UserFolderOfAnotherUserUsesTheirProfile) {
  FakeUser user(true);
  // %USERPROFILE% in the user's value must come from ProfileImagePath, not from this process's
  // environment. That path holds a variable itself, so it needs expanding too: with system drive
  // C: the result is C:\Users\varnfake\AppData\Local.
  EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData, user.sid()),
            Expanded(L"%SystemDrive%\\Users\\varnfake\\AppData\\Local"));
  // Not resolved by the registry and never by the shell: empty.
  EXPECT_EQ(GetKnownFolder(KnownFolder::Desktop, user.sid()), L"");
}

TEST(KnownFolder, SidWithoutProfileEntryResolvesToNothing) {
  FakeUser user(false);
  // With no profile path to put in place of %USERPROFILE%, the answer is empty rather than a path
  // in the running user's profile.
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
  // Only checked for being non-empty, because the value may come from either of two registry
  // values, as the fallback test below shows.
  EXPECT_FALSE(GetKnownFolder(KnownFolder::ProgramFilesX86).empty());
}

// The known-folder keys redirected below keys of this test's own (HKEY_CURRENT_USER for
// the user folders, HKEY_LOCAL_MACHINE for the machine ones), so that the shared values
// every other process of the prefix reads are never changed. Both go with the object.
class RedirectedFolderKeys {
 public:
  RedirectedFolderKeys()
      : prefix_(L"SOFTWARE\\VarnTests\\" + UniqueName(L"KnownFolder")),
        user_(HKEY_CURRENT_USER, prefix_, KEY_WOW64_64KEY),
        machine_(HKEY_LOCAL_MACHINE, prefix_),
        previous_(Qn::PlatformTestSeams::SetKnownFolderKeyPrefix(prefix_)) {}
  ~RedirectedFolderKeys() { Qn::PlatformTestSeams::SetKnownFolderKeyPrefix(previous_); }
  RedirectedFolderKeys(const RedirectedFolderKeys&) = delete;
  RedirectedFolderKeys& operator=(const RedirectedFolderKeys&) = delete;

  const ScopedTestKey& user() const { return user_; }
  const ScopedTestKey& machine() const { return machine_; }

 private:
  std::wstring prefix_;
  ScopedTestKey user_;
  ScopedTestKey machine_;
  std::wstring previous_;
};

TEST(KnownFolderCurrentUser, ProfileRelativeValueAndShellFallback) {
  const std::wstring shell = ShellPath(CSIDL_LOCAL_APPDATA);
  ASSERT_FALSE(shell.empty());
  RedirectedFolderKeys keys;
  const std::wstring relative = L"%USERPROFILE%\\VarnRelative";
  keys.user().SetRaw(kUserShellFolders, L"Local AppData", REG_EXPAND_SZ, relative.c_str(),
                     static_cast<DWORD>((relative.size() + 1) * sizeof(wchar_t)));
  // The made-up leaf VarnRelative cannot be the shell's usual answer, so a match proves that the
  // redirected value was read and expanded.
  EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), Expanded(relative));
  // Without the value the shell answers.
  keys.user().DeleteValue(kUserShellFolders, L"Local AppData");
  EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), shell);
}

TEST(KnownFolderCurrentUser, ProgramFilesX86FallsBackToProgramFilesDir) {
  RedirectedFolderKeys keys;
  // Two different paths show which value answered: the x86 one wins while it exists, and the plain
  // one serves both folders once it is deleted.
  keys.machine().SetString(kCurrentVersion, L"ProgramFilesDir", L"C:\\VarnPlainProgramFiles");
  keys.machine().SetString(kCurrentVersion, L"ProgramFilesDir (x86)", L"C:\\VarnX86ProgramFiles");
  EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFilesX86), L"C:\\VarnX86ProgramFiles");
  keys.machine().DeleteValue(kCurrentVersion, L"ProgramFilesDir (x86)");
  EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFilesX86), L"C:\\VarnPlainProgramFiles");
  EXPECT_EQ(GetKnownFolder(KnownFolder::ProgramFiles), L"C:\\VarnPlainProgramFiles");
}

TEST(KnownFolderCurrentUser, TheSeamLeavesTheRealKeysAndPutsThemBack) {
  const std::wstring local = GetKnownFolder(KnownFolder::LocalAppData);
  ASSERT_FALSE(local.empty());
  {
    // The inner scope makes the destructor run before the last lookup. Since the folder was
    // already read once above, this also shows that an earlier answer is not reused after the
    // prefix changes.
    RedirectedFolderKeys keys;
    keys.user().SetString(kUserShellFolders, L"Local AppData", L"C:\\VarnRedirected");
    EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), L"C:\\VarnRedirected");
  }
  EXPECT_EQ(GetKnownFolder(KnownFolder::LocalAppData), local);
}

TEST(KnownFolder, IdsWithoutAFolderGiveEmptyText) {
  // An id without a folder gives the same empty text as a folder that cannot be resolved, so
  // callers need just one check.
  EXPECT_EQ(GetKnownFolder(static_cast<KnownFolder>(7)), L"");
  EXPECT_EQ(GetKnownFolder(static_cast<KnownFolder>(21)), L"");
  EXPECT_EQ(GetKnownFolder(static_cast<KnownFolder>(1000)), L"");
}

}  // namespace
