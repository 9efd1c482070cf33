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

bool KeyPresent(HKEY root, REGSAM view, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void DeleteKeyTree(HKEY root, REGSAM view, const std::wstring& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
  }
  RegDeleteKeyExW(root, path.c_str(), view, 0);
}

void SetValue(HKEY root, REGSAM view, const std::wstring& path, const std::wstring& name,
              DWORD type, const void* data, DWORD size, DWORD options) {
  HKEY key = nullptr;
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
  for (size_t at = path_.find(L'\\'); firstMissing_.empty(); at = path_.find(L'\\', at + 1)) {
    const std::wstring prefix = path_.substr(0, at);
    if (!KeyPresent(root_, view_, prefix)) firstMissing_ = prefix;
    if (at == std::wstring::npos) break;
  }
  existed_ = firstMissing_.empty();
  if (existed_) SaveValues();
  Clear();
}

SavedFixedKey::~SavedFixedKey() {
  Clear();
  if (!firstMissing_.empty()) DeleteKeyTree(root_, view_, firstMissing_);
  if (!existed_) return;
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
    wchar_t name[16384];
    DWORD nameLength = ARRAYSIZE(name);
    DWORD type = 0;
    DWORD size = 0;
    if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
      break;
    }
    SavedValue value{std::wstring(name, nameLength), type, std::vector<BYTE>(size)};
    RegQueryValueExW(key, value.name.c_str(), nullptr, nullptr, value.data.data(), &size);
    values_.push_back(std::move(value));
  }
  RegCloseKey(key);
}

void SavedBrowserKeys::Clear() const {
  for (const SavedFixedKey* key : {&firefox, &chrome, &edge, &machineWide}) key->Clear();
}

KeyState Absent() { return {}; }
KeyState NoDefaultValue() { return {KeyState::Kind::kNoDefaultValue, L""}; }
KeyState Value(std::wstring value) { return {KeyState::Kind::kValue, std::move(value)}; }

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
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) {
    return Absent();
  }
  wchar_t buffer[1024] = {};
  DWORD size = sizeof(buffer) - sizeof(wchar_t);
  DWORD type = 0;
  const LONG status =
      RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return NoDefaultValue();
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ)) << Narrow(path);
  EXPECT_EQ(size % sizeof(wchar_t), 0u);
  std::wstring text(buffer, size / sizeof(wchar_t));
  // Written with its terminating NUL, as browsers expect of a REG_SZ value.
  EXPECT_TRUE(!text.empty() && text.back() == L'\0') << Narrow(path);
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  return Value(text);
}

void WriteKeyState(HKEY root, REGSAM view, const std::wstring& path, const KeyState& state) {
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
