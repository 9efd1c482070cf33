/*
 * Reads and writes the default value of the browsers' registration keys directly in the registry
 * and describes what it finds as a KeyState. The product helpers build the expected manifest path
 * for each browser from an install path, and then either write it or compare it with what is
 * there. Reading checks the stored form as well as the text, so a badly written value fails the
 * test even when its text is right.
 */
#include "tests/support/browser_registration_keys.h"

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "platform/path_helpers.h"

namespace TestSupport {

namespace {

const std::wstring kFirefoxManifest = L"app.tarn-firefox.json";
const std::wstring kChromeManifest = L"app.tarn-chrome.json";
const std::wstring kEdgeManifest = L"app.tarn-edge.json";

std::string Narrow(const std::wstring& text) { return Qn::Utf16ToUtf8(text); }

}  // namespace

// Goes over pointers so that the saved keys themselves are used and not copied.
void SavedBrowserKeys::Clear() const {
  for (const SavedFixedKey* key : {&firefox, &chrome, &edge, &machineWide}) key->Clear();
}

KeyState Absent() { return {}; }
KeyState NoDefaultValue() { return {KeyState::Kind::kNoDefaultValue, L""}; }
KeyState Value(std::wstring value) { return {KeyState::Kind::kValue, std::move(value)}; }

// Lets gtest print a readable state when a comparison fails.
std::ostream& operator<<(std::ostream& out, const KeyState& state) {
  switch (state.kind) {
    case KeyState::Kind::kAbsent: return out << "(no key)";
    case KeyState::Kind::kNoDefaultValue: return out << "(no default value)";
    case KeyState::Kind::kValue: return out << '"' << Narrow(state.value) << '"';
  }
  return out;
}

KeyState ReadKeyState(HKEY root, REGSAM view, const std::wstring& path) {
  HKEY key = nullptr;
  // Failure to open the key for whatever reason counts as absent.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
    return Absent();
  }
  wchar_t buffer[1024] = {};
  // Holds back one character of the zeroed buffer, so the text stays terminated whatever was
  // stored. A value of more than 1023 characters, NUL included, does not fit and makes the query
  // fail.
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  const LONG status =
      RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return NoDefaultValue();
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << Narrow(path);
  EXPECT_EQ(size % sizeof(wchar_t), 0u);
  // The size counts the stored NUL: "ab" arrives as 6 bytes, thus 3 characters, and loses the last
  // one below.
  std::wstring text(buffer, size / sizeof(wchar_t));
  // Written with its terminating NUL, as browsers expect of a REG_SZ value.
  EXPECT_TRUE(!text.empty() && text.back() == L'\0') << Narrow(path);
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  return Value(text);
}

void WriteKeyState(HKEY root, REGSAM view, const std::wstring& path, const KeyState& state) {
  // Writes nothing and removes nothing, so a test that wants the key absent must clear it
  // beforehand.
  if (state.kind == KeyState::Kind::kAbsent) return;
  if (state.kind == KeyState::Kind::kNoDefaultValue) {
    SetValue(root, view, path, L"", REG_NONE, nullptr, 0);
    return;
  }
  SetValue(root, view, path, L"", REG_SZ, state.value.c_str(),
           static_cast<DWORD>((state.value.size() + 1) * sizeof(wchar_t)));
}

KeyState PerUserKeyState(const std::wstring& path) {
  return ReadKeyState(HKEY_CURRENT_USER, kDefaultView, path);
}

// Sets the three per-user keys and leaves the machine-wide Firefox key alone.
void WriteProductRegistration(const std::wstring& installPath) {
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kFirefoxKey, Value(Qn::JoinPath(installPath, kFirefoxManifest)));
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kChromeKey, Value(Qn::JoinPath(installPath, kChromeManifest)));
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kEdgeKey, Value(Qn::JoinPath(installPath, kEdgeManifest)));
}

void ExpectProductRegistration(const std::wstring& installPath) {
  EXPECT_EQ(PerUserKeyState(kFirefoxKey), Value(Qn::JoinPath(installPath, kFirefoxManifest)));
  EXPECT_EQ(PerUserKeyState(kChromeKey), Value(Qn::JoinPath(installPath, kChromeManifest)));
  EXPECT_EQ(PerUserKeyState(kEdgeKey), Value(Qn::JoinPath(installPath, kEdgeManifest)));
}

}  // namespace TestSupport
