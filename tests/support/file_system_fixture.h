// FileSystemTest: the fixture of the file system's tests (File and Path): a temporary
// folder of the test's own, gone with its contents at destruction, and a Path.
//
// One class for the test files of both: GoogleTest requires the tests of one suite to
// share one fixture type.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "logging/file_system_path.h"
#include "tests/support/logging_test_support.h"

namespace LoggingTest {

class FileSystemTest : public ::testing::Test {
 protected:
  std::wstring In(const wchar_t* name) const { return folder_.path() + L"\\" + name; }
  TempFolder folder_;
  QnOrbLogging::FileSystem::Path path_;
};

}  // namespace LoggingTest
