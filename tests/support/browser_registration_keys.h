// Test support: the browsers' native-messaging registration keys. They lie at fixed paths
// that every test of the prefix (and the user) shares, so a test saves and clears them
// first and puts them back afterwards (SavedBrowserKeys), and holds the lock
// "browser_registration" for its whole run. Raw registry access, bypassing the code
// under test, to set and read them.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

namespace TestSupport {

inline const std::wstring kFirefoxKey = L"SOFTWARE\\Mozilla\\NativeMessagingHosts\\qnvarn";
inline const std::wstring kChromeKey = L"SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\qnvarn";
inline const std::wstring kEdgeKey = L"SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts\\qnvarn";
inline constexpr REGSAM kDefaultView = 0;

bool KeyPresent(HKEY root, REGSAM view, const std::wstring& path);
void DeleteKeyTree(HKEY root, REGSAM view, const std::wstring& path);
// Creates the key (with `options`, e.g. REG_OPTION_VOLATILE) and, when `data` is not
// null, sets the value.
void SetValue(HKEY root, REGSAM view, const std::wstring& path, const std::wstring& name,
              DWORD type, const void* data, DWORD size, DWORD options = 0);

// A key at a fixed path that other tests and the user share. The constructor saves the
// key's values and removes it, so the test starts without it; the destructor removes
// whatever the test left there (and the ancestors that did not exist before, so only
// for paths no other test creates keys under) and puts the saved key back.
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
  std::wstring firstMissing_;  // highest ancestor (or the key) missing before the test
  bool existed_ = false;
  std::vector<SavedValue> values_;
};

// The four keys the registration reads or writes (the three per-user keys and the
// machine-wide Firefox key of earlier installations, 32-bit view), saved and cleared.
struct SavedBrowserKeys {
  void Clear() const;

  SavedFixedKey firefox{HKEY_CURRENT_USER, kDefaultView, kFirefoxKey};
  SavedFixedKey chrome{HKEY_CURRENT_USER, kDefaultView, kChromeKey};
  SavedFixedKey edge{HKEY_CURRENT_USER, kDefaultView, kEdgeKey};
  SavedFixedKey machineWide{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kFirefoxKey};
};

// A registration key as seen without the code under test.
struct KeyState {
  enum class Kind { kAbsent, kNoDefaultValue, kValue };
  Kind kind = Kind::kAbsent;
  std::wstring value;

  bool operator==(const KeyState&) const = default;
};

KeyState Absent();
KeyState NoDefaultValue();
KeyState Value(std::wstring value);
std::ostream& operator<<(std::ostream& out, const KeyState& state);

// Reads the default value; a present value must be a REG_SZ written with its NUL.
KeyState ReadKeyState(HKEY root, REGSAM view, const std::wstring& path);
void WriteKeyState(HKEY root, REGSAM view, const std::wstring& path, const KeyState& state);
KeyState PerUserKeyState(const std::wstring& path);

// This product's registration for `installPath`: the three per-user keys naming the
// current manifests. Write sets it; Expect checks that it is there.
void WriteProductRegistration(const std::wstring& installPath);
void ExpectProductRegistration(const std::wstring& installPath);

}  // namespace TestSupport
