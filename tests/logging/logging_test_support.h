// Fixtures shared by the logging tests: unique names, temporary folders, registry keys
// made and removed by the test, file reading, and a recorder of debugger output.
//
// Everything a fixture creates is removed when it is destroyed, so tests running in
// parallel processes never see each other's keys or folders.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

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

// A registry key created for one test (with its missing parents). At destruction the
// topmost key it created is deleted with everything below it; `deleteFrom` names another
// key to delete instead (for a shared key that the test only adds values to).
class TestRegistryKey {
 public:
  TestRegistryKey(HKEY hive, std::wstring path, REGSAM view = KEY_WOW64_64KEY,
                  std::wstring deleteFrom = std::wstring());
  ~TestRegistryKey();
  TestRegistryKey(const TestRegistryKey&) = delete;
  TestRegistryKey& operator=(const TestRegistryKey&) = delete;

  void SetDword(const wchar_t* name, uint32_t value);
  void SetString(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ);
  void DeleteValue(const wchar_t* name);

 private:
  HKEY hive_;
  std::wstring path_;
  std::wstring deleteFrom_;
  REGSAM view_;
  HKEY key_ = nullptr;
};

// Keeps one value of an existing shared key as it was: removes or restores it at the end.
class RegistryValueGuard {
 public:
  RegistryValueGuard(HKEY hive, std::wstring key, std::wstring name, REGSAM view);
  ~RegistryValueGuard();
  RegistryValueGuard(const RegistryValueGuard&) = delete;
  RegistryValueGuard& operator=(const RegistryValueGuard&) = delete;

 private:
  HKEY hive_;
  std::wstring key_;
  std::wstring name_;
  REGSAM view_;
  bool existed_ = false;
  DWORD type_ = 0;
  std::vector<BYTE> data_;
};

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
