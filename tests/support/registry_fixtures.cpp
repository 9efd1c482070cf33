#include "tests/support/registry_fixtures.h"

#include <gtest/gtest.h>

#include "logging/logging_configuration.h"
#include "logging/logging_test_seams.h"
#include "tests/support/unique_name.h"

namespace TestSupport {

// An open that fails for whatever reason, denied access included, counts as absent.
bool KeyPresent(HKEY root, REGSAM view, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void DeleteKeyTree(HKEY root, REGSAM view, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
    // With a null subkey this empties the key but leaves the key itself, which RegDeleteKeyExW
    // then removes; that call refuses a key that still has subkeys, hence the order. Results are
    // ignored, so a key that doesn't exist is no error.
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
  }
  RegDeleteKeyExW(root, path.c_str(), view, 0);
}

std::wstring HighestOwnedKey(const std::wstring& path) {
  // "SOFTWARE\VarnTests\<name>" is the root of one test's own keys (a unique name or the
  // test's own prefix); every other ancestor ("SOFTWARE", "SOFTWARE\Quillon", the
  // namespaces' parent "SOFTWARE\Quillon\RB") is shared with tests that run meanwhile.
  static const std::wstring kTestsRoot = L"SOFTWARE\\VarnTests\\";
  // The comparison ignores case, as registry key names do. The length test comes first because the
  // comparison reads that many characters of `path`, and it also requires something after the
  // prefix.
  if (path.size() > kTestsRoot.size() &&
      CompareStringOrdinal(path.c_str(), static_cast<int>(kTestsRoot.size()), kTestsRoot.c_str(),
                           static_cast<int>(kTestsRoot.size()), TRUE) == CSTR_EQUAL) {
    // The search starts behind the prefix, so "SOFTWARE\VarnTests\abc\Logging" gives
    // "SOFTWARE\VarnTests\abc", and a path that ends at "abc" is returned whole.
    const size_t end = path.find(L'\\', kTestsRoot.size());
    return end == std::wstring::npos ? path : path.substr(0, end);
  }
  return path;
}

std::wstring HighestMissingOwnedKey(HKEY root, REGSAM view, const std::wstring& path) {
  const std::wstring owned = HighestOwnedKey(path);
  // Tests prefixes from the owned key downwards, one component longer each time. For
  // "SOFTWARE\VarnTests\abc\Logging" these are "...\abc" and then the full path, where `end` is
  // npos and substr takes everything. For a path outside the tests' root the first prefix is
  // already the full path, so missing ancestors aren't reported.
  for (size_t end = owned.size();; end = path.find(L'\\', end + 1)) {
    const std::wstring prefix = path.substr(0, end);
    if (!KeyPresent(root, view, prefix)) return prefix;
    if (end == std::wstring::npos || end >= path.size()) return std::wstring();
  }
}

void SetValue(HKEY root, REGSAM view, const std::wstring& path, const std::wstring& name,
              DWORD type, const void* data, DWORD size, DWORD options) {
  HKEY key = nullptr;
  // ASSERT_EQ returns from this function on failure, so `key` is valid below. `options` matter
  // only when the call creates the key.
  ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS | view,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  if (data != nullptr) {
    EXPECT_EQ(RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
  }
  RegCloseKey(key);
}

SavedFixedKey::SavedFixedKey(HKEY root, REGSAM view, std::wstring path)
    : root_(root), view_(view), path_(std::move(path)) {
  // Both lookups must come before Clear, which would make an existing key look missing.
  firstMissing_ = HighestMissingOwnedKey(root_, view_, path_);
  existed_ = KeyPresent(root_, view_, path_);
  if (existed_) SaveValues();
  Clear();
}

SavedFixedKey::~SavedFixedKey() {
  Clear();
  // Not empty means that the path was missing at the start; ancestors made since then go as well,
  // from the highest owned one down.
  if (!firstMissing_.empty()) DeleteKeyTree(root_, view_, firstMissing_);
  if (!existed_) return;
  // Null data creates the key alone, so a key that had no values comes back too.
  SetValue(root_, view_, path_, L"", REG_NONE, nullptr, 0);
  for (const SavedValue& value : values_) {
    SetValue(root_, view_, path_, value.name, value.type, value.data.data(),
             static_cast<DWORD>(value.data.size()));
  }
}

void SavedFixedKey::SaveValues() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root_, path_.c_str(), 0, KEY_READ | view_, &key) != ERROR_SUCCESS) return;
  for (DWORD index = 0;; ++index) {
    // Value names have at most 16,383 characters, so this buffer holds the longest one with its
    // terminator. The length is set anew in each round because the call overwrites it with the
    // actual length.
    wchar_t name[16384];
    DWORD nameLength = ARRAYSIZE(name);
    DWORD type = 0;
    DWORD size = 0;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
      break;
    }
    // The enumeration supplied name, type and size; the data is read in a second call into a
    // buffer of that size.
    SavedValue value{std::wstring(name, nameLength), type, std::vector<BYTE>(size)};
    RegQueryValueExW(key, value.name.c_str(), nullptr, nullptr, value.data.data(), &size);
    values_.push_back(std::move(value));
  }
  RegCloseKey(key);
}

TestRegistryKey::TestRegistryKey(HKEY hive, std::wstring path, REGSAM view, std::wstring deleteFrom)
    : hive_(hive), path_(std::move(path)), deleteFrom_(std::move(deleteFrom)), view_(view) {
  // Has to be worked out before the key is created below, since afterwards no part of the path
  // would be missing.
  if (deleteFrom_.empty()) {
    // The topmost key of the path that does not exist yet and is the test's own:
    // everything from there down goes at the end. When it exists already, nothing does.
    deleteFrom_ = HighestMissingOwnedKey(hive_, view_, path_);
  }
  ::RegCreateKeyExW(hive_, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr, &key_, nullptr);
}

TestRegistryKey::~TestRegistryKey() {
  if (key_) ::RegCloseKey(key_);
  if (deleteFrom_.empty()) return;
  // Splits the key to delete into parent and leaf: "SOFTWARE\VarnTests\abc" becomes
  // "SOFTWARE\VarnTests" and "abc". The parent itself stays.
  const size_t slash = deleteFrom_.rfind(L'\\');
  const std::wstring parent = deleteFrom_.substr(0, slash);
  const std::wstring leaf = deleteFrom_.substr(slash + 1);
  HKEY parentKey = nullptr;
  if (RegOpenKeyExW(hive_, parent.c_str(), 0, KEY_ALL_ACCESS | view_, &parentKey) == ERROR_SUCCESS) {
    ::RegDeleteTreeW(parentKey, leaf.c_str());
    ::RegDeleteKeyExW(parentKey, leaf.c_str(), view_, 0);
    ::RegCloseKey(parentKey);
  }
}

void TestRegistryKey::SetDword(const wchar_t* name, uint32_t value) {
  ::RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The size is in bytes and includes the terminator: "ab" is stored as 3 characters, 6 bytes.
void TestRegistryKey::SetString(const wchar_t* name, const std::wstring& value, DWORD type) {
  ::RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void TestRegistryKey::DeleteValue(const wchar_t* name) { ::RegDeleteValueW(key_, name); }

RegistryValueGuard::RegistryValueGuard(HKEY hive, std::wstring key, std::wstring name, REGSAM view)
    : hive_(hive), key_(std::move(key)), name_(std::move(name)), view_(view) {
  HKEY opened = nullptr;
  // A missing key leaves existed_ false, which makes the destructor delete the value.
  if (RegOpenKeyExW(hive_, key_.c_str(), 0, KEY_QUERY_VALUE | view_, &opened) != ERROR_SUCCESS) return;
  DWORD size = 0;
  // The first query yields the size, the second the data. existed_ becomes true only if both
  // succeed, so a half-read value isn't written back.
  if (::RegQueryValueExW(opened, name_.c_str(), nullptr, &type_, nullptr, &size) == ERROR_SUCCESS) {
    data_.resize(size);
    existed_ = ::RegQueryValueExW(opened, name_.c_str(), nullptr, &type_, data_.data(), &size) ==
               ERROR_SUCCESS;
  }
  ::RegCloseKey(opened);
}

RegistryValueGuard::~RegistryValueGuard() {
  HKEY opened = nullptr;
  // Opens the key or creates it, so the value can be restored even if the test deleted its key.
  if (::RegCreateKeyExW(hive_, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr, &opened,
                        nullptr) != ERROR_SUCCESS) {
    return;
  }
  if (existed_) {
    ::RegSetValueExW(opened, name_.c_str(), 0, type_, data_.data(), static_cast<DWORD>(data_.size()));
  } else {
    ::RegDeleteValueW(opened, name_.c_str());
  }
  ::RegCloseKey(opened);
}

RedirectedLoggingKey::RedirectedLoggingKey(const std::wstring& stem)
    : top_(L"SOFTWARE\\VarnTests\\" + UniqueName(stem)),
      path_(top_ + L"\\Logging"),
      previous_(QnOrbLogging::LoggingTestSeams::SetLoggingKey(path_)) {}

RedirectedLoggingKey::~RedirectedLoggingKey() {
  QnOrbLogging::LoggingTestSeams::SetLoggingKey(previous_);
  DeleteKeyTree(HKEY_LOCAL_MACHINE, KEY_WOW64_64KEY, top_);
  DeleteKeyTree(HKEY_CURRENT_USER, KEY_WOW64_64KEY, top_);
}

}  // namespace TestSupport
