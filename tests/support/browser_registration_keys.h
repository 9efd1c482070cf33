// Test support: the browsers' native-messaging registration keys. Each test process has
// them below a prefix of its own (the registration's test seam), so tests of different
// exes never meet there; a test still saves and clears them first and puts them back
// afterwards (SavedBrowserKeys), since the gtest cases of one exe share them. Raw
// registry access, bypassing the code under test, to set and read them.
#pragma once

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

#include "browser/native_messaging_registration_handler.h"
#include "tests/support/test_seams_from_environment.h"
#include "tests/support/registry_fixtures.h"

namespace TestSupport {

// The registration's test seam (browser/browser_test_seams.h): the CTest registration
// gives every test a prefix of its own in its environment, which the test exe (and a
// test build of a binary it starts) hands to the seam; the keys below follow it.
inline std::wstring BrowserKeyPrefix() {
  wchar_t prefix[512] = {};
  const DWORD length =
      GetEnvironmentVariableW(TestSupport::kBrowserKeyPrefixVariable, prefix, ARRAYSIZE(prefix));
  if (length == 0 || length >= ARRAYSIZE(prefix)) return {};
  return std::wstring(prefix, length) + L"\\";
}

inline const std::wstring kFirefoxKey =
    BrowserKeyPrefix() + L"SOFTWARE\\Mozilla\\NativeMessagingHosts\\qnvarn";
inline const std::wstring kChromeKey =
    BrowserKeyPrefix() + L"SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\qnvarn";
inline const std::wstring kEdgeKey =
    BrowserKeyPrefix() + L"SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts\\qnvarn";
inline constexpr REGSAM kDefaultView = 0;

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
