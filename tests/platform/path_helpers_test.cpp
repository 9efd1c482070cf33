/*
 * Checks the path, text, file and system helpers against literal expectations and the real Windows
 * file system. The string tests touch nothing outside the process. The file tests share a fixture
 * whose constructor only picks a unique folder name under the temp directory, so a test creates
 * the folder itself, and whose destructor removes a fixed list of folders and one file name in
 * them. A test that makes anything else there has to extend that list.
 */
#include "platform/path_helpers.h"

#include <gtest/gtest.h>

#include "tests/support/run_together.h"
#include "tests/support/scoped_test_key.h"

namespace {

using namespace Qn;

TEST(JoinPath, InsertsExactlyOneBackslash) {
  EXPECT_EQ(JoinPath(L"C:\\a\\", L"b"), L"C:\\a\\b");
  EXPECT_EQ(JoinPath(L"C:\\a", L"b"), L"C:\\a\\b");
  // An empty second part also costs the first part its trailing backslash, so the result can be
  // used as a plain folder path.
  EXPECT_EQ(JoinPath(L"C:\\a\\", L""), L"C:\\a");
  EXPECT_EQ(JoinPath(L"", L"b"), L"b");
}

TEST(SplitPath, SplitsOffTheLastComponent) {
  std::wstring parent = L"x";
  std::wstring leaf = L"x";
  ASSERT_TRUE(SplitPath(L"C:\\a\\b\\", parent, leaf));
  EXPECT_EQ(parent, L"C:\\a");
  EXPECT_EQ(leaf, L"b");
  // parent still holds "C:\a" from the call before, so the empty result shows that SplitPath
  // clears it for a bare name.
  ASSERT_TRUE(SplitPath(L"name", parent, leaf));
  EXPECT_EQ(parent, L"");
  EXPECT_EQ(leaf, L"name");
  EXPECT_FALSE(SplitPath(L"\\name", parent, leaf));
  EXPECT_FALSE(SplitPath(L"\\", parent, leaf));
  EXPECT_FALSE(SplitPath(L"", parent, leaf));
  // One backslash goes per call: the input ends in two and the result still ends in one.
  EXPECT_EQ(RemoveTrailingBackslash(L"C:\\a\\\\"), L"C:\\a\\");
}

TEST(TextHelpers, ReplaceAllNeverSearchesInsertedText) {
  // The search resumes behind the inserted text. Rescanning it would find the "a" inside each new
  // "aa" and never finish.
  EXPECT_EQ(ReplaceAll(L"aXa", L"a", L"aa", false), L"aaXaa");
  EXPECT_EQ(ReplaceAll(L"%userprofile%\\x", L"%USERPROFILE%", L"P", true), L"P\\x");
  EXPECT_EQ(ReplaceAll(L"%userprofile%\\x", L"%USERPROFILE%", L"P", false), L"%userprofile%\\x");
  EXPECT_EQ(ReplaceAll(L"abAB", L"ab", L"x", true), L"xx");
  // An empty search text would match at every position, so the input comes back unchanged.
  EXPECT_EQ(ReplaceAll(L"abc", L"", L"x", false), L"abc");
}

TEST(TextHelpers, StartsWithAndEndsWith) {
  EXPECT_TRUE(StartsWith(L"C:\\Program Files\\Q", L"c:\\program", true));
  EXPECT_FALSE(StartsWith(L"C:\\Program Files\\Q", L"c:\\program", false));
  EXPECT_TRUE(EndsWith(L"app.EXE", L".exe", true));
  EXPECT_FALSE(EndsWith(L"app.EXE", L".exe", false));
  EXPECT_FALSE(StartsWith(L"ab", L"abc", true));
  EXPECT_FALSE(EndsWith(L"bc", L"abc", false));
  EXPECT_TRUE(StartsWith(L"", L"", false));
  EXPECT_TRUE(EndsWith(L"x", L"", false));
}

class FileSystemTest : public ::testing::Test {
 protected:
  FileSystemTest() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    // Only the name is chosen here. Nothing is created, which lets a test first assert that the
    // folder is missing.
    root_ = JoinPath(temp, UniqueName(L"varn_paths"));
  }
  // RemoveDirectoryW removes only empty folders, hence the order. Results are ignored because a
  // test may have made only some of the levels.
  ~FileSystemTest() override {
    // Deepest first; everything the tests make lives under root_.
    for (const wchar_t* sub : {L"a\\b\\c", L"a\\b", L"a", L""}) {
      const std::wstring path = JoinPath(root_, sub);
      // DeleteFileW refuses a read-only file, and a test that stops early can leave one behind.
      SetFileAttributesW(JoinPath(path, L"f.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(JoinPath(path, L"f.txt").c_str());
      RemoveDirectoryW(path.c_str());
    }
  }
  // ASSERT_NE leaves only this helper on failure, and the calling test carries on. The handle
  // opens without sharing, so it must be closed before a test can delete the file.
  void MakeFile(const std::wstring& path, DWORD attributes) const {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, attributes,
                              nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  std::wstring root_;
};

TEST_F(FileSystemTest, CreateDirectoriesMakesEveryMissingLevel) {
  const std::wstring deep = JoinPath(root_, L"a\\b\\c");
  EXPECT_FALSE(FileExists(root_));
  ASSERT_TRUE(CreateDirectories(deep, nullptr));
  EXPECT_TRUE(FileExists(JoinPath(root_, L"a")));
  EXPECT_TRUE(FileExists(deep));
  EXPECT_TRUE(CreateDirectories(deep + L"\\", nullptr));  // already there
  EXPECT_TRUE(CreateDirectories(L"", nullptr));

  MakeFile(JoinPath(deep, L"f.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_FALSE(CreateDirectories(JoinPath(deep, L"f.txt"), nullptr)) << "a file is no directory";
}

// Several processes make the same folders at once (the storage folders of one profile,
// the test namespaces of one prefix): a level that another caller created between the
// check and the creation is there, and counts as made.
TEST_F(FileSystemTest, CreateDirectoriesSucceedsForEveryCallerOfARace) {
  constexpr int kCallers = 12;
  const std::wstring deep = JoinPath(root_, L"a\\b\\c");
  for (int round = 0; round < 10; ++round) {
    EXPECT_EQ(RunTogether(kCallers, [&] { return CreateDirectories(deep, nullptr); }), kCallers)
        << "round " << round;
    ASSERT_TRUE(FileExists(deep));
    // The next round needs the whole tree gone again. With any level left over, the callers would
    // find it ready and not race to create it.
    for (const wchar_t* sub : {L"a\\b\\c", L"a\\b", L"a", L""}) {
      RemoveDirectoryW(JoinPath(root_, sub).c_str());
    }
  }
}

TEST_F(FileSystemTest, DeleteFileOrDeferDeletesReadOnlyFilesOnly) {
  ASSERT_TRUE(CreateDirectories(root_, nullptr));
  const std::wstring file = JoinPath(root_, L"f.txt");
  MakeFile(file, FILE_ATTRIBUTE_READONLY);
  // The file is read-only, so a bare DeleteFileW would fail here.
  EXPECT_TRUE(DeleteFileOrDefer(file, false));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(DeleteFileOrDefer(file, false));  // missing
  EXPECT_FALSE(DeleteFileOrDefer(root_, true));  // a directory
  EXPECT_TRUE(FileExists(root_));
}

TEST(SystemHelpers, SystemDirectoryVersionAndEnvironment) {
  const std::wstring system = GetSystemDirectory();
  ASSERT_FALSE(system.empty());
  EXPECT_TRUE(FileExists(JoinPath(system, L"kernel32.dll")));
  EXPECT_TRUE(IsWindowsVistaOrLater(0));
  EXPECT_TRUE(IsWindowsVersionAtLeast(5, 1, 0));
  EXPECT_FALSE(IsWindowsVersionAtLeast(99, 0, 0));

  // 400 characters exceed MAX_PATH (260), so a fixed buffer of that size could not hold the
  // expansion.
  SetEnvironmentVariableW(L"VARN_TEST_EXPAND", std::wstring(400, L'y').c_str());
  std::wstring text = L"%VARN_TEST_EXPAND%\\x";
  ExpandEnvironment(text);
  EXPECT_EQ(text, std::wstring(400, L'y') + L"\\x");
  // A null value removes the variable from the process, so later tests do not see it.
  SetEnvironmentVariableW(L"VARN_TEST_EXPAND", nullptr);
  text = L"%VARN_TEST_UNSET%";
  ExpandEnvironment(text);
  EXPECT_EQ(text, L"%VARN_TEST_UNSET%");
}

}  // namespace
