// Path against the real file system of the prefix: what exists, moving and deleting, and
// folder chains (races, plain files and directory links on the way).
#include "logging/file_system_path.h"

#include <gtest/gtest.h>

#include "tests/support/file_system_fixture.h"
#include "tests/support/logging_test_support.h"
#include "tests/support/run_together.h"

namespace {

using LoggingTest::FileExists;
using LoggingTest::FileSystemTest;
using LoggingTest::ReadFileBytes;
using LoggingTest::WriteFileBytes;
using QnOrbLogging::FileSystem::Path;

TEST_F(FileSystemTest, ExistsIsTrueForFilesOnly) {
  WriteFileBytes(In(L"file.txt"), "x");
  CreateDirectoryW(In(L"dir").c_str(), nullptr);
  EXPECT_TRUE(path_.Exists(In(L"file.txt").c_str()));
  EXPECT_FALSE(path_.Exists(In(L"dir").c_str()));
  EXPECT_FALSE(path_.Exists(In(L"missing.txt").c_str()));
}

TEST_F(FileSystemTest, MoveReplacesAndRemoveIgnoresMissingFiles) {
  WriteFileBytes(In(L"a"), "new");
  WriteFileBytes(In(L"b"), "old");
  EXPECT_TRUE(path_.Move(In(L"a").c_str(), In(L"b").c_str()));
  EXPECT_EQ(ReadFileBytes(In(L"b")), "new");
  EXPECT_FALSE(FileExists(In(L"a")));
  EXPECT_FALSE(path_.Move(In(L"a").c_str(), In(L"c").c_str()));

  EXPECT_TRUE(path_.Remove(In(L"b").c_str()));
  EXPECT_FALSE(FileExists(In(L"b")));
  SetLastError(0);
  EXPECT_FALSE(path_.Remove(In(L"b").c_str()));
  EXPECT_FALSE(path_.Remove(In(L"nowhere\\b").c_str()));
}

TEST_F(FileSystemTest, CreateDirectoryTreeCreatesBelowTheStartOnly) {
  const std::wstring root = folder_.path();
  const std::wstring chain = root + L"\\Quillon\\Log\\TARN";
  ASSERT_TRUE(path_.CreateDirectoryTree(chain.c_str(), root.size() + 1, nullptr));
  EXPECT_NE(GetFileAttributesW(chain.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // Again: everything exists.
  EXPECT_TRUE(path_.CreateDirectoryTree(chain.c_str(), root.size() + 1, nullptr));

  // The part before the start position is not examined: a missing root is not created.
  const std::wstring missingRoot = root + L"\\missing";
  EXPECT_FALSE(path_.CreateDirectoryTree((missingRoot + L"\\a\\b").c_str(), missingRoot.size() + 1, nullptr));
  EXPECT_EQ(GetFileAttributesW(missingRoot.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Every process that logs into one namespace makes its log folder: a level that another
// process created between the check and the creation counts as made.
TEST_F(FileSystemTest, CreateDirectoryTreeSucceedsForEveryCallerOfARace) {
  constexpr int kCallers = 12;
  const std::wstring root = folder_.path();
  for (int round = 0; round < 10; ++round) {
    const std::wstring chain = root + L"\\" + std::to_wstring(round) + L"\\Quillon\\Log\\TARN";
    EXPECT_EQ(RunTogether(kCallers,
                          [&] {
                            Path path;
                            return path.CreateDirectoryTree(chain.c_str(), root.size() + 1,
                                                            nullptr);
                          }),
              kCallers)
        << "round " << round;
    EXPECT_NE(GetFileAttributesW(chain.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  }
}

TEST_F(FileSystemTest, CreateDirectoryTreeStopsAtAPlainFile) {
  const std::wstring root = folder_.path();
  WriteFileBytes(root + L"\\Quillon", "not a folder");
  EXPECT_FALSE(path_.CreateDirectoryTree((root + L"\\Quillon\\Log").c_str(), root.size() + 1, nullptr));
  // A whole path that names an existing file counts as done.
  EXPECT_TRUE(path_.CreateDirectoryTree((root + L"\\Quillon").c_str(), root.size() + 1, nullptr));
}

TEST_F(FileSystemTest, CreateDirectoryTreeReplacesADirectoryLink) {
  const std::wstring root = folder_.path();
  const std::wstring target = root + L"\\target";
  const std::wstring link = root + L"\\Quillon";
  CreateDirectoryW(target.c_str(), nullptr);
  WriteFileBytes(target + L"\\keep.txt", "kept");
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT) == 0 ||
      GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "this platform cannot make a directory link here";
  }
  ASSERT_TRUE(path_.CreateDirectoryTree((link + L"\\Log").c_str(), root.size() + 1, nullptr));
  const DWORD attributes = GetFileAttributesW(link.c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(attributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_TRUE(FileExists(target + L"\\keep.txt"));
  EXPECT_FALSE(FileExists(link + L"\\keep.txt"));
}

}  // namespace
