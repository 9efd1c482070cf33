// Fixtures shared by the logging tests, and by the benchmarks, end-to-end and vault tests
// that write logs: unique names, temporary folders, file reading, and a recorder of
// debugger output (registry keys: tests/support/registry_fixtures.h).
//
// Everything a fixture creates is removed when it is destroyed, so tests running in
// parallel processes never see each other's keys or folders.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/registry_fixtures.h"
#include "tests/support/unique_name.h"

namespace LoggingTest {

// A new folder below the temporary folder; deleted with its contents at destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

void DeleteTree(const std::wstring& path);

using TestSupport::RegistryValueGuard;
using TestSupport::TestRegistryKey;

// The logging key the tests of this process write: a key of the process's own, which the
// logging configuration reads in place of the shared one from the first call on until
// the process ends (TestSupport::RedirectedLoggingKey).
const std::wstring& TestLoggingKey();

std::string ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);
bool FileExists(const std::wstring& path);
// Lines without their "\r\n" terminators; a trailing fragment without one is kept last.
std::vector<std::string> SplitLines(const std::string& bytes);

std::string Narrow(const std::wstring& text);

// Records what the process sends to the debugger output (OutputDebugStringA) while it
// exists, by watching the platform's debug-print exception. One at a time.
class DebugOutputRecorder {
 public:
  DebugOutputRecorder();
  ~DebugOutputRecorder();
  DebugOutputRecorder(const DebugOutputRecorder&) = delete;
  DebugOutputRecorder& operator=(const DebugOutputRecorder&) = delete;
  std::vector<std::string> Take();

 private:
  void* handler_ = nullptr;
};

}  // namespace LoggingTest
