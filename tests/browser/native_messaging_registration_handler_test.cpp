// NativeMessagingRegistrationHandler over the real registry of the prefix: the check's
// branches as a table of HKCU/HKLM Firefox set-ups (result, keys afterwards, log lines,
// and what the read-only query reports before and after), registration failures that do
// not stop the other browsers, a missing installation path and the empty namespace.
//
// The browsers' keys lie at fixed paths shared by every test of the prefix: each is saved
// and cleared before a test and put back afterwards (and the test holds the lock
// "browser_registration"). Product keys use unique namespaces.
#include "browser/native_messaging_registration_handler.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/log_capture.h"

namespace {

using Qn::RegistryError;
using Qn::Varn::Browser;
using Qn::Varn::ManifestTarget;
using Qn::Varn::NativeMessagingRegistrationHandler;
using Qn::Varn::RegistrationCheck;
using Qn::Varn::RegistrationScope;
using Qn::Varn::RegistrationStatus;

const std::wstring kFirefoxKey = L"SOFTWARE\\Mozilla\\NativeMessagingHosts\\qnvarn";
const std::wstring kChromeKey = L"SOFTWARE\\Google\\Chrome\\NativeMessagingHosts\\qnvarn";
const std::wstring kEdgeKey = L"SOFTWARE\\Microsoft\\Edge\\NativeMessagingHosts\\qnvarn";
const std::wstring kRootProductKey = L"SOFTWARE\\Quillon\\Ambrel";
constexpr REGSAM kDefaultView = 0;

std::string Narrow(const std::wstring& text) { return Qn::Utf16ToUtf8(text); }

// The line as the log capture returns it: "<marker>: <qualified function>: <message>".
std::string Line(const char* marker, const char* function, const std::string& message) {
  return std::string(marker) + ": Qn::Varn::NativeMessagingRegistrationHandler::" + function +
         ": " + message;
}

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
              DWORD type, const void* data, DWORD size, DWORD options = 0) {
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

// A key at a fixed path that other tests and the user share. The constructor saves the
// key's values and removes it, so the test starts without it; the destructor removes
// whatever the test left there (and the ancestors that did not exist before, so only
// for paths no other test creates keys under) and puts the saved key back.
class SavedFixedKey {
 public:
  SavedFixedKey(HKEY root, REGSAM view, std::wstring path)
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
  ~SavedFixedKey() {
    Clear();
    if (!firstMissing_.empty()) DeleteKeyTree(root_, view_, firstMissing_);
    if (!existed_) return;
    SetValue(root_, view_, path_, L"", REG_NONE, nullptr, 0);
    for (const SavedValue& value : values_) {
      SetValue(root_, view_, path_, value.name, value.type, value.data.data(),
               static_cast<DWORD>(value.data.size()));
    }
  }
  SavedFixedKey(const SavedFixedKey&) = delete;
  SavedFixedKey& operator=(const SavedFixedKey&) = delete;

  void Clear() const { DeleteKeyTree(root_, view_, path_); }

 private:
  struct SavedValue {
    std::wstring name;
    DWORD type;
    std::vector<BYTE> data;
  };

  void SaveValues() {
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

  HKEY root_;
  REGSAM view_;
  std::wstring path_;
  std::wstring firstMissing_;  // highest ancestor (or the key) missing before the test
  bool existed_ = false;
  std::vector<SavedValue> values_;
};

// A registration key as seen without the code under test.
struct KeyState {
  enum class Kind { kAbsent, kNoDefaultValue, kValue };
  Kind kind = Kind::kAbsent;
  std::wstring value;

  bool operator==(const KeyState&) const = default;
};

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

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// The four browser keys the handler reads or writes, saved and cleared for each test, and
// a product key of a namespace of the test's own with a log for it at level 5.
class RegistrationTest : public testing::Test {
 protected:
  RegistrationTest()
      : ns_(IpcTest::UniqueNamespace(L"Browser")),
        installPath_(L"C:\\Program Files (x86)\\Quillon\\" + ns_ + L"\\"),
        productKey_(ns_, installPath_) {}

  KeyState PerUser(const std::wstring& path) const {
    return ReadKeyState(HKEY_CURRENT_USER, kDefaultView, path);
  }
  KeyState MachineWideFirefox() const {
    return ReadKeyState(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kFirefoxKey);
  }
  void ClearBrowserKeys() const {
    for (const SavedFixedKey* key : {&firefox_, &chrome_, &edge_, &machineWide_}) key->Clear();
  }
  // What RegisterProduct leaves in the three per-user keys.
  void ExpectRegistered() const {
    EXPECT_EQ(PerUser(kFirefoxKey), Value(installPath_ + L"app.tarn-firefox.json"));
    EXPECT_EQ(PerUser(kChromeKey), Value(installPath_ + L"app.tarn-chrome.json"));
    EXPECT_EQ(PerUser(kEdgeKey), Value(installPath_ + L"app.tarn-edge.json"));
  }

  SavedFixedKey firefox_{HKEY_CURRENT_USER, kDefaultView, kFirefoxKey};
  SavedFixedKey chrome_{HKEY_CURRENT_USER, kDefaultView, kChromeKey};
  SavedFixedKey edge_{HKEY_CURRENT_USER, kDefaultView, kEdgeKey};
  SavedFixedKey machineWide_{HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kFirefoxKey};
  std::wstring ns_;
  std::wstring installPath_;
  IpcTest::ScopedInstallPath productKey_;
};

const std::string kNotFound = "Did not find registration key '" + Narrow(kFirefoxKey) +
                              "' at all, so doing registation.";
const std::string kOtherProduct =
    "Native messaging host registration currently points to other product";
const std::string kOldManifest =
    "Native messaging host registration currently points to old manifest files, updating it";
const std::string kOldStyle =
    "Native messaging host registration currently points to old registration style TARN "
    "standalone product";
const std::string kNoDefault =
    "Failed to read default value for registry key '" + Narrow(kFirefoxKey) + "', error=1";

TEST_F(RegistrationTest, FirefoxKeyDecidesCheckAndRegistration) {
  // Values: "$I" stands for the installation path, "$U" for it in upper case.
  struct Row {
    const char* name;
    KeyState perUser;
    KeyState machineWide;
    RegistrationCheck result;
    bool registers;  // all three per-user keys are (re)written
    std::vector<std::string> lines;
    RegistrationScope scope;  // what the query reports before the check
    ManifestTarget target;
  };
  const auto debug = [](const std::string& message) {
    return Line("D", "CheckRegistration", message);
  };
  const auto warning = [](const std::string& message) {
    return Line(".W", "CheckRegistration", message);
  };
  const Row rows[] = {
      {"no key anywhere", Absent(), Absent(), RegistrationCheck::kNoConflict, true,
       {debug(kNotFound)}, RegistrationScope::kNone, ManifestTarget::kMissing},
      {"current manifest", Value(L"$Iapp.tarn-firefox.json"), Absent(),
       RegistrationCheck::kNoConflict, false, {}, RegistrationScope::kPerUser,
       ManifestTarget::kCurrentManifest},
      {"old manifest", Value(L"$Iapp.qnvarn-firefox.json"), Absent(),
       RegistrationCheck::kNoConflict, true, {debug(kOldManifest)}, RegistrationScope::kPerUser,
       ManifestTarget::kOldManifest},
      {"installation path in other letter case", Value(L"$Uapp.tarn-firefox.json"), Absent(),
       RegistrationCheck::kNoConflict, false, {}, RegistrationScope::kPerUser,
       ManifestTarget::kCurrentManifest},
      {"old manifest name in other letter case is not recognised",
       Value(L"$IAPP.QNVARN-FIREFOX.JSON"), Absent(), RegistrationCheck::kNoConflict, false, {},
       RegistrationScope::kPerUser, ManifestTarget::kOtherManifest},
      {"another manifest inside the folder is left alone", Value(L"$Inative\\host.json"),
       Absent(), RegistrationCheck::kNoConflict, false, {}, RegistrationScope::kPerUser,
       ManifestTarget::kOtherManifest},
      {"another folder", Value(L"C:\\Program Files\\Other Vendor\\app.tarn-firefox.json"),
       Absent(), RegistrationCheck::kOtherProduct, false, {debug(kOtherProduct)},
       RegistrationScope::kPerUser, ManifestTarget::kOtherProduct},
      {"per-user key without default value", NoDefaultValue(), Absent(),
       RegistrationCheck::kNoConflict, false, {warning(kNoDefault)}, RegistrationScope::kPerUser,
       ManifestTarget::kUnreadable},
      {"per-user key decides over the machine-wide one", Value(L"$Iapp.tarn-firefox.json"),
       Value(L"C:\\TARN\\app.qnvarn-firefox.json"), RegistrationCheck::kNoConflict, false, {},
       RegistrationScope::kPerUser, ManifestTarget::kCurrentManifest},
      {"only machine-wide, inside the folder", Absent(), Value(L"$Iapp.qnvarn-firefox.json"),
       RegistrationCheck::kNoConflict, true, {debug(kOldStyle), debug(kOldManifest)},
       RegistrationScope::kMachineWide, ManifestTarget::kOldManifest},
      {"only machine-wide, elsewhere", Absent(), Value(L"C:\\TARN\\app.qnvarn-firefox.json"),
       RegistrationCheck::kOtherProduct, false, {debug(kOldStyle)}, RegistrationScope::kMachineWide,
       ManifestTarget::kOtherProduct},
      {"only machine-wide, without default value", Absent(), NoDefaultValue(),
       RegistrationCheck::kNoConflict, false, {debug(kOldStyle), warning(kNoDefault)},
       RegistrationScope::kMachineWide, ManifestTarget::kUnreadable},
  };
  const auto expand = [this](KeyState state) {
    const size_t at = state.value.find(L'$');
    if (at != std::wstring::npos) {
      const wchar_t which = state.value[at + 1];
      state.value.replace(at, 2, which == L'U' ? Upper(installPath_) : installPath_);
    }
    return state;
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearBrowserKeys();
    const KeyState perUser = expand(row.perUser);
    const KeyState machineWide = expand(row.machineWide);
    WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kFirefoxKey, perUser);
    WriteKeyState(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kFirefoxKey, machineWide);
    TestSupport::LogCapture log(IpcTest::UniqueNamespace(L"BrowserLog"));
    log.Open(5);

    // The query reads what the check will judge, and changes nothing.
    const RegistrationStatus before = NativeMessagingRegistrationHandler::QueryRegistrations(ns_);
    EXPECT_EQ(before.installPath, installPath_);
    ASSERT_EQ(before.browsers.size(), 3u);
    EXPECT_EQ(before.browsers[0].browser, Browser::kFirefox);
    EXPECT_EQ(before.browsers[0].scope, row.scope);
    EXPECT_EQ(before.browsers[0].target, row.target);
    const KeyState& governing =
        row.scope == RegistrationScope::kMachineWide ? machineWide : perUser;
    EXPECT_EQ(before.browsers[0].manifestPath, governing.value);
    EXPECT_EQ(before.browsers[0].readError, row.target == ManifestTarget::kUnreadable
                                                ? RegistryError::NotFound
                                                : RegistryError::Success);
    EXPECT_EQ(before.browsers[1].target, ManifestTarget::kMissing);
    EXPECT_EQ(PerUser(kChromeKey), Absent());
    EXPECT_TRUE(log.Lines().empty());

    EXPECT_EQ(NativeMessagingRegistrationHandler::CheckRegistration(ns_), row.result);

    EXPECT_EQ(log.Lines(), row.lines);
    EXPECT_EQ(MachineWideFirefox(), machineWide);  // never changed
    if (row.registers) {
      ExpectRegistered();
      const RegistrationStatus after = NativeMessagingRegistrationHandler::QueryRegistrations(ns_);
      for (const auto& browser : after.browsers) {
        EXPECT_EQ(browser.scope, RegistrationScope::kPerUser) << Narrow(browser.browserName);
        EXPECT_EQ(browser.target, ManifestTarget::kCurrentManifest) << Narrow(browser.browserName);
      }
    } else {
      EXPECT_EQ(PerUser(kFirefoxKey), perUser);
      EXPECT_EQ(PerUser(kChromeKey), Absent());
      EXPECT_EQ(PerUser(kEdgeKey), Absent());
    }
  }
}

TEST_F(RegistrationTest, RegisterProductOverwritesEveryBrowserKey) {
  TestSupport::LogCapture log(IpcTest::UniqueNamespace(L"BrowserLog"));
  log.Open(5);
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kChromeKey, Value(L"C:\\Other\\chrome.json"));
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kEdgeKey, NoDefaultValue());

  EXPECT_TRUE(NativeMessagingRegistrationHandler::RegisterProduct(ns_));

  ExpectRegistered();
  EXPECT_EQ(MachineWideFirefox(), Absent());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(RegistrationTest, FailureOnOneBrowserDoesNotStopTheOthers) {
  // A volatile parent refuses the non-volatile key that registration creates.
  const std::wstring chromeHosts = kChromeKey.substr(0, kChromeKey.rfind(L'\\'));
  if (KeyPresent(HKEY_CURRENT_USER, kDefaultView, chromeHosts)) {
    GTEST_SKIP() << "Chrome's NativeMessagingHosts key exists in this prefix";
  }
  SetValue(HKEY_CURRENT_USER, kDefaultView, chromeHosts, L"", REG_NONE, nullptr, 0,
           REG_OPTION_VOLATILE);
  TestSupport::LogCapture log(IpcTest::UniqueNamespace(L"BrowserLog"));
  log.Open(5);

  EXPECT_FALSE(NativeMessagingRegistrationHandler::RegisterProduct(ns_));

  const std::string chrome = Narrow(kChromeKey);
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                Line(".W", "RegisterProduct",
                     "Failed to create registry tree '" + chrome + "', error=3"),
                Line(".W", "RegisterProduct",
                     "Failed to write default value for registry key '" + chrome + "', error=1"),
            }));
  EXPECT_EQ(PerUser(kFirefoxKey), Value(installPath_ + L"app.tarn-firefox.json"));
  EXPECT_EQ(PerUser(kChromeKey), Absent());
  EXPECT_EQ(PerUser(kEdgeKey), Value(installPath_ + L"app.tarn-edge.json"));

  // The check does not pass a failed registration on as its result.
  firefox_.Clear();
  EXPECT_EQ(NativeMessagingRegistrationHandler::CheckRegistration(ns_),
            RegistrationCheck::kNoConflict);
  EXPECT_EQ(PerUser(kFirefoxKey), Value(installPath_ + L"app.tarn-firefox.json"));
  DeleteKeyTree(HKEY_CURRENT_USER, kDefaultView, chromeHosts);
}

TEST_F(RegistrationTest, MissingInstallPathDisablesCheckAndRegistration) {
  const std::wstring missing = IpcTest::UniqueNamespace(L"NoProduct");
  const std::string readFailure = Line(".W", "GetInstallPath",
                                       "Failed to read installation path, error=1");
  {
    TestSupport::LogCapture log(IpcTest::UniqueNamespace(L"BrowserLog"));
    log.Open(5);
    EXPECT_EQ(NativeMessagingRegistrationHandler::CheckRegistration(missing),
              RegistrationCheck::kNoConflict);
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  readFailure,
                  Line(".W", "CheckRegistration",
                       "Failed to read product's install path for namespace '" +
                           Narrow(missing) + "'"),
              }));
  }
  {
    TestSupport::LogCapture log(IpcTest::UniqueNamespace(L"BrowserLog"));
    log.Open(5);
    EXPECT_FALSE(NativeMessagingRegistrationHandler::RegisterProduct(missing));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  readFailure,
                  Line(".W", "RegisterProduct",
                       "Failed to get installation path, cannot set registry values"),
              }));
  }
  EXPECT_EQ(PerUser(kFirefoxKey), Absent());
  EXPECT_EQ(PerUser(kChromeKey), Absent());
  EXPECT_EQ(PerUser(kEdgeKey), Absent());

  // An existing registration cannot be judged without the path; the query says so.
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kFirefoxKey, Value(L"C:\\x\\a.json"));
  const RegistrationStatus status = NativeMessagingRegistrationHandler::QueryRegistrations(missing);
  EXPECT_EQ(status.installPathError, RegistryError::NotFound);
  EXPECT_EQ(status.installPath, L"");
  EXPECT_EQ(status.browsers[0].target, ManifestTarget::kInstallPathUnknown);
  EXPECT_EQ(status.browsers[0].manifestPath, L"C:\\x\\a.json");
}

TEST_F(RegistrationTest, EmptyInstallPathIsReportedByTheCallerOnly) {
  IpcTest::ScopedInstallPath empty(ns_, L"");
  TestSupport::LogCapture log(IpcTest::UniqueNamespace(L"BrowserLog"));
  log.Open(5);
  EXPECT_EQ(NativeMessagingRegistrationHandler::GetInstallPath(ns_), L"");
  EXPECT_FALSE(NativeMessagingRegistrationHandler::RegisterProduct(ns_));
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{Line(
                             ".W", "RegisterProduct",
                             "Failed to get installation path, cannot set registry values")}));
  EXPECT_EQ(PerUser(kFirefoxKey), Absent());
}

TEST_F(RegistrationTest, EmptyNamespaceReadsTheProductRootKey) {
  SavedFixedKey rootProduct(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRootProductKey);
  const std::wstring rootInstall = L"C:\\Program Files (x86)\\Quillon\\" + ns_ + L"_root\\";
  const KeyState install = Value(rootInstall);
  SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRootProductKey, L"InstallPath", REG_SZ,
           install.value.c_str(), static_cast<DWORD>((install.value.size() + 1) * sizeof(wchar_t)));

  EXPECT_EQ(NativeMessagingRegistrationHandler::GetInstallPath(L""), rootInstall);
  EXPECT_EQ(NativeMessagingRegistrationHandler::CheckRegistration(L""),
            RegistrationCheck::kNoConflict);
  EXPECT_EQ(PerUser(kFirefoxKey), Value(rootInstall + L"app.tarn-firefox.json"));
  EXPECT_EQ(PerUser(kEdgeKey), Value(rootInstall + L"app.tarn-edge.json"));
  EXPECT_EQ(NativeMessagingRegistrationHandler::QueryRegistrations(L"").installPath, rootInstall);
}

}  // namespace
