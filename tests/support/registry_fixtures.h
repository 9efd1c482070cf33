// Test support: registry keys and values a test makes, borrows or redirects, each put
// back as it was when the object goes. Raw registry access, bypassing the code under test.
//
// Keys of the test's own are named with UniqueName, so tests of parallel processes never
// meet. A value or key at a fixed path that other tests share is saved and restored
// (RegistryValueGuard, SavedFixedKey); where the code under test has a seam, tests use
// it instead (RedirectedLoggingKey) and change nothing that others read.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

bool KeyPresent(HKEY root, REGSAM view, const std::wstring& path);
void DeleteKeyTree(HKEY root, REGSAM view, const std::wstring& path);
// The highest key of `path` that is one test's own, and so may be deleted by it:
// "SOFTWARE\VarnTests\<name>" for a path below it, else `path` itself. An ancestor such
// as "SOFTWARE\Quillon" may be missing when a test starts and be made meanwhile by a test
// running at the same time: deleting it would take that test's keys with it.
std::wstring HighestOwnedKey(const std::wstring& path);
// The highest key from HighestOwnedKey(path) down to `path` that does not exist; empty
// when `path` exists.
std::wstring HighestMissingOwnedKey(HKEY root, REGSAM view, const std::wstring& path);
// Creates the key (with `options`, e.g. REG_OPTION_VOLATILE) and, when `data` is not
// null, sets the value.
void SetValue(HKEY root, REGSAM view, const std::wstring& path, const std::wstring& name,
              DWORD type, const void* data, DWORD size, DWORD options = 0);

// A key at a fixed path that other tests and the user share. The constructor saves the
// key's values and removes it, so the test starts without it; the destructor removes
// whatever the test left there (and those of its ancestors that did not exist before and
// are the test's own, see HighestOwnedKey) and puts the saved key back.
class SavedFixedKey {
 public:
  SavedFixedKey(HKEY root, REGSAM view, std::wstring path);
  ~SavedFixedKey();
  SavedFixedKey(const SavedFixedKey&) = delete;
  SavedFixedKey& operator=(const SavedFixedKey&) = delete;

  void Clear() const { DeleteKeyTree(root_, view_, path_); }

 private:
  struct SavedValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };

  void SaveValues();

  HKEY root_;
  REGSAM view_;
  std::wstring path_;
  std::wstring firstMissing_;  // HighestMissingOwnedKey before the test; deleted after it
  bool existed_ = false;
  std::vector<SavedValue> values_;
};

// A registry key created for one test (with its missing parents). At destruction the
// topmost key it created that is the test's own (HighestMissingOwnedKey) is deleted with
// everything below it; `deleteFrom` names another key to delete instead (for a shared key
// that the test only adds values to).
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

// The logging key of this test's own: while the object lives, the logging configuration's
// seam (LoggingTestSeams::SetLoggingKey) reads HKLM and HKCU "SOFTWARE\VarnTests\<unique>\Logging"
// (64-bit view) instead of the shared logging key, so a test sets levels and log roots
// without changing those of any other process. At destruction the previous key is put
// back and both hives' keys are removed. Create it before the logs that should follow it.
class RedirectedLoggingKey {
 public:
  explicit RedirectedLoggingKey(const std::wstring& stem = L"Logging");
  ~RedirectedLoggingKey();
  RedirectedLoggingKey(const RedirectedLoggingKey&) = delete;
  RedirectedLoggingKey& operator=(const RedirectedLoggingKey&) = delete;

  // The key path read in place of the logging key (the same below both hives).
  const std::wstring& path() const { return path_; }

 private:
  std::wstring top_;
  std::wstring path_;
  std::wstring previous_;
};

}  // namespace TestSupport
