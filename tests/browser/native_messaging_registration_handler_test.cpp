// NativeMessagingRegistrationHandler over the real registry of the prefix: the check's
// branches as a table of HKCU/HKLM Firefox set-ups (result, keys afterwards, log lines,
// and what the read-only query reports before and after), registration failures (a key
// that cannot be created, a write that an existing key refuses) that fail the result but
// do not stop the other browsers, a missing installation path and the empty namespace.
//
// The browsers' keys lie below this test process's own prefix (the registration's test
// seam): each is saved and cleared before a test and put back afterwards. Product keys
// use unique namespaces.
#include "browser/native_messaging_registration_handler.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/encoding.h"
#include "tests/support/browser_registration_keys.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/write_refusing_registry.h"

namespace {

using Qn::RegistryError;
using Qn::Varn::Browser;
using Qn::Varn::ManifestTarget;
using Qn::Varn::NativeMessagingRegistrationHandler;
using Qn::Varn::RegistrationCheck;
using Qn::Varn::RegistrationScope;
using Qn::Varn::RegistrationStatus;
using TestSupport::Absent;
using TestSupport::DeleteKeyTree;
using TestSupport::kChromeKey;
using TestSupport::kDefaultView;
using TestSupport::KeyPresent;
using TestSupport::KeyState;
using TestSupport::kEdgeKey;
using TestSupport::kFirefoxKey;
using TestSupport::NoDefaultValue;
using TestSupport::ReadKeyState;
using TestSupport::SavedFixedKey;
using TestSupport::SetValue;
using TestSupport::Value;
using TestSupport::WriteKeyState;

// Where the empty namespace keeps its product values. The name is not unique to a test run, so the
// test that writes here saves the key first.
const std::wstring kRootProductKey = L"SOFTWARE\\Quillon\\Ambrel";

// Registry paths and namespaces are wide strings while captured log lines are UTF-8, so expected
// messages are converted before they are compared.
std::string Narrow(const std::wstring& text) { return Qn::Utf16ToUtf8(text); }

// The line as the log capture returns it: "<marker>: <qualified function>: <message>".
std::string Line(const char* marker, const char* function, const std::string& message) {
  // For example, marker "D", function "CheckRegistration" and message "x" give "D:
  // Qn::Varn::NativeMessagingRegistrationHandler::CheckRegistration: x".
  return std::string(marker) + ": Qn::Varn::NativeMessagingRegistrationHandler::" + function +
         ": " + message;
}

// Works on its own copy, so a caller can pass installPath_ and keep the fixture's spelling for
// later comparisons.
std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

// The four browser keys the handler reads or writes, saved and cleared for each test, and
// a product key of a namespace of the test's own with a log for it at level 5.
class RegistrationTest : public testing::Test {
 protected:
  // The path ends in a backslash, so a manifest name can be appended to it directly. It contains
  // the unique namespace, which keeps the expected values of one test apart from those of another.
  RegistrationTest()
      : ns_(UniqueName(L"Browser")),
        installPath_(L"C:\\Program Files (x86)\\Quillon\\" + ns_ + L"\\"),
        productKey_(ns_, installPath_) {}

  KeyState PerUser(const std::wstring& path) const { return TestSupport::PerUserKeyState(path); }
  // Reads the 32-bit view because the table writes the machine-wide state there; on 64-bit Windows
  // the 64-bit view of HKLM\SOFTWARE is a different key and would not show it.
  KeyState MachineWideFirefox() const {
    return ReadKeyState(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kFirefoxKey);
  }
  // The fixture clears the keys once per test, so a test that runs several cases has to call this
  // between them.
  void ClearBrowserKeys() const { browserKeys_.Clear(); }
  // What RegisterProduct leaves in the three per-user keys.
  void ExpectRegistered() const { TestSupport::ExpectProductRegistration(installPath_); }

  // The order of these members matters. They are initialised from top to bottom: installPath_ is
  // built from ns_, and productKey_ from both. Destruction runs the other way, so the browser keys
  // are put back last.
  TestSupport::SavedBrowserKeys browserKeys_;
  std::wstring ns_;
  std::wstring installPath_;
  IpcTest::ScopedInstallPath productKey_;
};

// These messages are compared with the log character for character, so their wording and spelling
// must follow the handler's exactly.
const std::string kNotFound = "Did not find registration key '" + Narrow(kFirefoxKey) +
                              "' at all, so doing registation.";
// Expected when a per-user key leads out of the installation folder. A machine-wide key that does
// so is reported with kOldStyle alone.
const std::string kOtherProduct =
    "Native messaging host registration currently points to other product";
const std::string kOldManifest =
    "Native messaging host registration currently points to old manifest files, updating it";
// Expected whenever the machine-wide key is the one judged, whatever it points to. It comes first,
// and a message about the manifest or the missing value may follow.
const std::string kOldStyle =
    "Native messaging host registration currently points to old registration style TARN "
    "standalone product";
// The rows that expect this line also expect RegistryError::kNotFound from the query: the key
// exists but its default value does not.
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
      // Only the manifest file itself is current, not a name that begins with it nor the
      // same name in a sub-folder; either is left alone like any other manifest.
      {"a longer name that begins with the current manifest",
       Value(L"$Iapp.tarn-firefox.json.old"), Absent(), RegistrationCheck::kNoConflict, false,
       {}, RegistrationScope::kPerUser, ManifestTarget::kOtherManifest},
      {"the current manifest name in a sub-folder", Value(L"$Iold\\app.tarn-firefox.json"),
       Absent(), RegistrationCheck::kNoConflict, false, {}, RegistrationScope::kPerUser,
       ManifestTarget::kOtherManifest},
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
      {"a way out of the folder through ..", Value(L"$I..\\Other\\app.tarn-firefox.json"),
       Absent(), RegistrationCheck::kOtherProduct, false, {debug(kOtherProduct)},
       RegistrationScope::kPerUser, ManifestTarget::kOtherProduct},
      {"a way out with forward slashes", Value(L"$I../Other/app.tarn-firefox.json"), Absent(),
       RegistrationCheck::kOtherProduct, false, {debug(kOtherProduct)},
       RegistrationScope::kPerUser, ManifestTarget::kOtherProduct},
      {"old manifest reached through ..", Value(L"$I..\\Other\\app.qnvarn-firefox.json"),
       Absent(), RegistrationCheck::kOtherProduct, false, {debug(kOtherProduct)},
       RegistrationScope::kPerUser, ManifestTarget::kOtherProduct},
      {". and .. that stay inside", Value(L"$Inative\\.\\..\\app.tarn-firefox.json"), Absent(),
       RegistrationCheck::kNoConflict, false, {}, RegistrationScope::kPerUser,
       ManifestTarget::kCurrentManifest},
      {"only machine-wide, out of the folder through ..", Absent(),
       Value(L"$I..\\Other\\app.qnvarn-firefox.json"), RegistrationCheck::kOtherProduct, false,
       {debug(kOldStyle)}, RegistrationScope::kMachineWide, ManifestTarget::kOtherProduct},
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
    TestSupport::LogCapture log(UniqueName(L"BrowserLog"));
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
                                                ? RegistryError::kNotFound
                                                : RegistryError::kSuccess);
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

// An installation path stored without its closing backslash is still a folder: the
// registrations name the manifests inside it, they are judged current, and a sibling
// folder whose name begins with the same text belongs to another product.
TEST_F(RegistrationTest, InstallPathWithoutClosingBackslashIsAFolder) {
  // Drops the closing backslash that the fixture's path has, turning "C:\A\" into "C:\A".
  const std::wstring folder = installPath_.substr(0, installPath_.size() - 1);
  productKey_.Set(folder);
  EXPECT_TRUE(NativeMessagingRegistrationHandler::RegisterProduct(ns_));
  EXPECT_EQ(PerUser(kFirefoxKey), Value(folder + L"\\app.tarn-firefox.json"));
  EXPECT_EQ(PerUser(kChromeKey), Value(folder + L"\\app.tarn-chrome.json"));
  EXPECT_EQ(PerUser(kEdgeKey), Value(folder + L"\\app.tarn-edge.json"));
  for (const auto& browser : NativeMessagingRegistrationHandler::QueryRegistrations(ns_).browsers) {
    EXPECT_EQ(browser.target, ManifestTarget::kCurrentManifest) << Narrow(browser.browserName);
  }
  // The check must come to the same judgement as the query, and the value registered above must
  // still be there afterwards.
  EXPECT_EQ(NativeMessagingRegistrationHandler::CheckRegistration(ns_),
            RegistrationCheck::kNoConflict);
  EXPECT_EQ(PerUser(kFirefoxKey), Value(folder + L"\\app.tarn-firefox.json"));

  // With the folder "C:\A" this is "C:\A2\app.tarn-firefox.json". It begins with the folder's
  // text, so a comparison that ignored the separator after "C:\A" would take it for the product's
  // own.
  const KeyState sibling = Value(folder + L"2\\app.tarn-firefox.json");
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kFirefoxKey, sibling);
  EXPECT_EQ(NativeMessagingRegistrationHandler::QueryRegistrations(ns_).browsers[0].target,
            ManifestTarget::kOtherProduct);
  EXPECT_EQ(NativeMessagingRegistrationHandler::CheckRegistration(ns_),
            RegistrationCheck::kOtherProduct);
  EXPECT_EQ(PerUser(kFirefoxKey), sibling);
}

// Unlike the check, RegisterProduct does not judge what is there: it replaces another product's
// path and fills in a missing default value alike. Success leaves no log line even at level 5.
TEST_F(RegistrationTest, RegisterProductOverwritesEveryBrowserKey) {
  TestSupport::LogCapture log(UniqueName(L"BrowserLog"));
  log.Open(5);
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kChromeKey, Value(L"C:\\Other\\chrome.json"));
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kEdgeKey, NoDefaultValue());

  EXPECT_TRUE(NativeMessagingRegistrationHandler::RegisterProduct(ns_));

  ExpectRegistered();
  EXPECT_EQ(MachineWideFirefox(), Absent());
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(RegistrationTest, EveryKeyLiesBelowTheTestPrefixAndTheRealOnesStayAsTheyWere) {
  // The CTest registration names a prefix for every test; without one this test would
  // change the browsers' real keys.
  ASSERT_FALSE(TestSupport::BrowserKeyPrefix().empty());
  const std::wstring realFirefox = L"SOFTWARE\\Mozilla\\NativeMessagingHosts\\qnvarn";
  // Whatever state this machine has, present or absent, is the reference, so the test does not
  // depend on an installed product.
  const KeyState before = PerUser(realFirefox);
  EXPECT_TRUE(NativeMessagingRegistrationHandler::RegisterProduct(ns_));
  ExpectRegistered();
  // Ties the two names together: the test key is the real path with the prefix put in front, so
  // the prefix brings its own separator.
  EXPECT_EQ(kFirefoxKey, TestSupport::BrowserKeyPrefix() + realFirefox);
  EXPECT_EQ(PerUser(realFirefox), before);
}

TEST_F(RegistrationTest, FailureOnOneBrowserDoesNotStopTheOthers) {
  // A volatile parent refuses the non-volatile key that registration creates.
  const std::wstring chromeHosts = kChromeKey.substr(0, kChromeKey.rfind(L'\\'));
  // The volatile option takes effect when a key is created. An existing key would keep its kind,
  // the failure could not be provoked, and the deletion at the end would remove a key this test
  // did not make.
  if (KeyPresent(HKEY_CURRENT_USER, kDefaultView, chromeHosts)) {
    GTEST_SKIP() << "Chrome's NativeMessagingHosts key exists in this prefix";
  }
  // Only that key is volatile: its parents (the test's prefix among them) are not.
  SetValue(HKEY_CURRENT_USER, kDefaultView, chromeHosts.substr(0, chromeHosts.rfind(L'\\')), L"",
           REG_NONE, nullptr, 0);
  // Writing an empty, unnamed value is a way to create the key itself. Windows refuses a
  // non-volatile subkey below it, which makes the Chrome registration fail.
  SetValue(HKEY_CURRENT_USER, kDefaultView, chromeHosts, L"", REG_NONE, nullptr, 0,
           REG_OPTION_VOLATILE);
  TestSupport::LogCapture log(UniqueName(L"BrowserLog"));
  log.Open(5);

  // False although two of the three registrations succeed: one failure decides the result.
  EXPECT_FALSE(NativeMessagingRegistrationHandler::RegisterProduct(ns_));

  const std::string chrome = Narrow(kChromeKey);
  // The value is still attempted after the key could not be created, so one cause gives two
  // warnings. The other browsers add none.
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
  browserKeys_.firefox.Clear();
  EXPECT_EQ(NativeMessagingRegistrationHandler::CheckRegistration(ns_),
            RegistrationCheck::kNoConflict);
  // Shows that the check did register again, with Chrome still failing, and did not merely return
  // its result.
  EXPECT_EQ(PerUser(kFirefoxKey), Value(installPath_ + L"app.tarn-firefox.json"));
  // Left in place, the volatile key would make later Chrome registrations in this prefix fail and
  // this test skip itself. The checks above are EXPECTs, so a failed one does not keep the test
  // from getting here.
  DeleteKeyTree(HKEY_CURRENT_USER, kDefaultView, chromeHosts);
}

TEST_F(RegistrationTest, AWriteRefusedByAnExistingKeyFailsTheRegistration) {
  // The key exists (or has just been created) and refuses the write of its default value;
  // the refusing registry stands in for such a key. The other browsers are still written.
  struct Row {
    const char* name;
    const std::wstring& refused;
    KeyState before;
    KeyState after;  // of the refused key
  };
  const Row rows[] = {
      {"Firefox's key, naming another manifest", kFirefoxKey,
       Value(L"C:\\Other\\firefox.json"), Value(L"C:\\Other\\firefox.json")},
      {"Chrome's key, without a default value", kChromeKey, NoDefaultValue(), NoDefaultValue()},
      {"Edge's key, created by the registration", kEdgeKey, Absent(), NoDefaultValue()},
  };
  const std::pair<const std::wstring&, std::wstring> registered[] = {
      {kFirefoxKey, installPath_ + L"app.tarn-firefox.json"},
      {kChromeKey, installPath_ + L"app.tarn-chrome.json"},
      {kEdgeKey, installPath_ + L"app.tarn-edge.json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearBrowserKeys();
    WriteKeyState(HKEY_CURRENT_USER, kDefaultView, row.refused, row.before);
    TestSupport::WriteRefusingRegistry registry;
    registry.RefuseWrites(row.refused, RegistryError::kAccessDenied);
    TestSupport::LogCapture log(UniqueName(L"BrowserLog"));
    log.Open(5);

    EXPECT_FALSE(NativeMessagingRegistrationHandler::RegisterProduct(ns_, registry));

    EXPECT_EQ(log.Lines(), (std::vector<std::string>{Line(
                               ".W", "RegisterProduct",
                               "Failed to write default value for registry key '" +
                                   Narrow(row.refused) + "', error=5")}));
    for (const auto& [key, manifest] : registered) {
      EXPECT_EQ(PerUser(key), key == row.refused ? row.after : Value(manifest)) << Narrow(key);
    }
  }
}

TEST_F(RegistrationTest, MissingInstallPathDisablesCheckAndRegistration) {
  // A namespace for which this test writes no product key; the fixture's installation path belongs
  // to ns_ and does not help here.
  const std::wstring missing = UniqueName(L"NoProduct");
  // GetInstallPath logs the failed read first, then its caller adds a line of its own, so both
  // lists below start with this one.
  const std::string readFailure = Line(".W", "GetInstallPath",
                                       "Failed to read installation path, error=1");
  {
    TestSupport::LogCapture log(UniqueName(L"BrowserLog"));
    log.Open(5);
    // kNoConflict here does not mean that a registration was found in order: without a path
    // nothing could be judged, and just the log tells.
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
    TestSupport::LogCapture log(UniqueName(L"BrowserLog"));
    log.Open(5);
    EXPECT_FALSE(NativeMessagingRegistrationHandler::RegisterProduct(missing));
    EXPECT_EQ(log.Lines(),
              (std::vector<std::string>{
                  readFailure,
                  Line(".W", "RegisterProduct",
                       "Failed to get installation path, cannot set registry values"),
              }));
  }
  // Firefox had no key, which normally makes the check register, yet neither call has written
  // anything.
  EXPECT_EQ(PerUser(kFirefoxKey), Absent());
  EXPECT_EQ(PerUser(kChromeKey), Absent());
  EXPECT_EQ(PerUser(kEdgeKey), Absent());

  // An existing registration cannot be judged without the path; the query says so.
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kFirefoxKey, Value(L"C:\\x\\a.json"));
  const RegistrationStatus status = NativeMessagingRegistrationHandler::QueryRegistrations(missing);
  EXPECT_EQ(status.installPathError, RegistryError::kNotFound);
  EXPECT_EQ(status.installPath, L"");
  // The path in the key is still read and reported; what cannot be told is whose it is.
  EXPECT_EQ(status.browsers[0].target, ManifestTarget::kInstallPathUnknown);
  EXPECT_EQ(status.browsers[0].manifestPath, L"C:\\x\\a.json");
}

TEST_F(RegistrationTest, EmptyInstallPathIsReportedByTheCallerOnly) {
  // Uses the fixture's own namespace, so the value exists and is empty, unlike the missing one in
  // the test before.
  IpcTest::ScopedInstallPath empty(ns_, L"");
  TestSupport::LogCapture log(UniqueName(L"BrowserLog"));
  log.Open(5);
  EXPECT_EQ(NativeMessagingRegistrationHandler::GetInstallPath(ns_), L"");
  EXPECT_FALSE(NativeMessagingRegistrationHandler::RegisterProduct(ns_));
  // One line instead of two: reading an empty value succeeds, so GetInstallPath logs nothing, and
  // RegisterProduct refuses the empty path itself.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{Line(
                             ".W", "RegisterProduct",
                             "Failed to get installation path, cannot set registry values")}));
  EXPECT_EQ(PerUser(kFirefoxKey), Absent());
}

TEST_F(RegistrationTest, EmptyNamespaceReadsTheProductRootKey) {
  SavedFixedKey rootProduct(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRootProductKey);
  // The suffix makes this path differ from installPath_, so a result taken from the fixture's
  // product key would not match.
  const std::wstring rootInstall = L"C:\\Program Files (x86)\\Quillon\\" + ns_ + L"_root\\";
  const KeyState install = Value(rootInstall);
  // The size is in bytes and includes the terminating null, as REG_SZ data should: a path of 10
  // characters is stored as 22 bytes.
  SetValue(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kRootProductKey, L"InstallPath", REG_SZ,
           install.value.c_str(), static_cast<DWORD>((install.value.size() + 1) * sizeof(wchar_t)));

  EXPECT_EQ(NativeMessagingRegistrationHandler::GetInstallPath(L""), rootInstall);
  // The browser keys are empty at this point, so the check registers, and the values below must
  // name the root installation.
  EXPECT_EQ(NativeMessagingRegistrationHandler::CheckRegistration(L""),
            RegistrationCheck::kNoConflict);
  EXPECT_EQ(PerUser(kFirefoxKey), Value(rootInstall + L"app.tarn-firefox.json"));
  EXPECT_EQ(PerUser(kEdgeKey), Value(rootInstall + L"app.tarn-edge.json"));
  EXPECT_EQ(NativeMessagingRegistrationHandler::QueryRegistrations(L"").installPath, rootInstall);
}

}  // namespace
