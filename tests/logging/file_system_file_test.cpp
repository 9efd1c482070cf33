// File against the real file system of the prefix: opening, appending, the text form,
// refused hard-linked files, and the sharing that lets other writers rename or delete.
#include "logging/file_system_file.h"

#include <gtest/gtest.h>

#include <memory>

#include "logging/file_system_path.h"
#include "tests/support/file_system_fixture.h"
#include "tests/support/logging_test_support.h"

namespace {

using LoggingTest::FileSystemTest;
using LoggingTest::ReadFileBytes;
using LoggingTest::WriteFileBytes;
using QnOrbLogging::FileSystem::File;

TEST_F(FileSystemTest, OpenCreatesAppendsAndTellsTheTextForm) {
  std::unique_ptr<File> file(path_.NewFile());
  EXPECT_FALSE(file->IsOpen());
  EXPECT_TRUE(file->IsNarrowText());
  EXPECT_FALSE(file->Write("x", 1));
  EXPECT_EQ(file->SeekToEnd(), 0u);

  const std::wstring name = In(L"new.log");
  ASSERT_TRUE(file->Open(name.c_str(), nullptr));
  EXPECT_TRUE(file->IsNarrowText());
  EXPECT_EQ(file->SeekToEnd(), 0u);
  EXPECT_TRUE(file->Write("abc\r\n", 5));
  EXPECT_EQ(file->SeekToEnd(), 5u);
  EXPECT_TRUE(file->Flush());
  EXPECT_TRUE(file->Close());
  EXPECT_FALSE(file->IsOpen());
  EXPECT_EQ(ReadFileBytes(name), "abc\r\n");

  const std::wstring wide = In(L"wide.log");
  WriteFileBytes(wide, std::string("\xFF\xFE" "a\0", 4));
  ASSERT_TRUE(file->Open(wide.c_str(), nullptr));
  EXPECT_FALSE(file->IsNarrowText());
  // A second Open of an open File changes nothing, not even the text form.
  EXPECT_TRUE(file->Open(name.c_str(), nullptr));
  EXPECT_FALSE(file->IsNarrowText());
  EXPECT_EQ(file->SeekToEnd(), 4u);
  file->Close();
  // Reopening resets the text form.
  ASSERT_TRUE(file->Open(name.c_str(), nullptr));
  EXPECT_TRUE(file->IsNarrowText());
}

TEST_F(FileSystemTest, OpenRefusesAFileWithASecondHardLink) {
  const std::wstring name = In(L"linked.log");
  WriteFileBytes(name, "x");
  ASSERT_TRUE(CreateHardLinkW(In(L"other.log").c_str(), name.c_str(), nullptr));
  File file;
  EXPECT_FALSE(file.Open(name.c_str(), nullptr));
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(FileSystemTest, OpenSharesTheFileForWriteRenameAndDelete) {
  const std::wstring name = In(L"shared.log");
  File file;
  ASSERT_TRUE(file.Open(name.c_str(), nullptr));
  File second;
  EXPECT_TRUE(second.Open(name.c_str(), nullptr));
  EXPECT_TRUE(path_.Move(name.c_str(), In(L"moved.log").c_str()));
  EXPECT_TRUE(path_.Remove(In(L"moved.log").c_str()));
}

}  // namespace
