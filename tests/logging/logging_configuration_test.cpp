// Configuration values from the registry, roots per kind of process, token tests.
#include "logging/logging_configuration.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "logging/logging_test_seams.h"
#include "tests/support/logging_test_support.h"

namespace {

using LoggingTest::TestRegistryKey;
using namespace QnOrbLogging;

// Checks how the logging library turns registry values, the shared key path and the process token
// into its settings. Each test writes values through TestRegistryKey under product names made
// unique for the run, then calls the real read functions and compares the results. The logging key
// itself is shared by the tests here, so values placed directly in it are deleted by hand, while
// product subkeys go away with their fixtures. The last tests swap process-wide seams and must put
// the earlier state back before they end.
const std::wstring kLogging = LoggingTest::TestLoggingKey();

// One registry set-up: values in the component key, the product key and the logging key.
struct RegistrySetup {
  // Printed with a failed expectation, since all rows run through the same three checks and the
  // line number alone would not tell them apart.
  const char* what;
  // Receives the three open keys and writes only the values its row needs; whatever it leaves
  // unset must fall through to the next key or to the default.
  std::function<void(TestRegistryKey& component, TestRegistryKey& product, TestRegistryKey& logging)> apply;
  // Signed, because a stored 0xFFFFFFFF that is accepted reads back as -1.
  int32_t level;
  // In bytes, while the registry value is in KB: a stored 3 gives 3 * 1024 = 3072, and with
  // nothing stored the result is 51200, which is 50 KB.
  uint32_t limit;
  bool debug;
};

TEST(LoggingConfiguration, ValuesComeFromComponentThenProductThenLoggingKey) {
  const std::wstring product = UniqueName(L"LogCfg");
  const std::wstring component = L"Component";

  // In the component key 0xFFFFFFFF counts as unset and the search moves on to the product key,
  // yet in the logging key, the last place looked at, the same value comes back as -1. The
  // wrapping row works out as 0x00400001 * 1024 = 2^32 + 1024, which leaves 1024 in 32 bits. A
  // stored 0 is a real value for both the limit and the debug switch, so it stops the search.
  const RegistrySetup setups[] = {
      {"nothing", [](auto&, auto&, auto&) {}, 4, 51200, false},
      {"product 5 over logging 3",
       [](auto&, auto& p, auto& l) { p.SetDword(L"LogLevel", 5); l.SetDword(L"LogLevel", 3); }, 5, 51200, false},
      {"component unset by 0xFFFFFFFF, product 6",
       [](auto& c, auto& p, auto&) { c.SetDword(L"LogLevel", 0xFFFFFFFF); p.SetDword(L"LogLevel", 6); }, 6, 51200,
       false},
      {"component 2 over product 5",
       [](auto& c, auto& p, auto&) { c.SetDword(L"LogLevel", 2); p.SetDword(L"LogLevel", 5); }, 2, 51200, false},
      {"logging key 0xFFFFFFFF alone", [](auto&, auto&, auto& l) { l.SetDword(L"LogLevel", 0xFFFFFFFF); }, -1,
       51200, false},
      {"level stored as text is ignored", [](auto& c, auto&, auto&) { c.SetString(L"LogLevel", L"5"); }, 4, 51200,
       false},
      {"limit 1 KB", [](auto& c, auto&, auto&) { c.SetDword(L"LogMaxSizeKB", 1); }, 4, 1024, false},
      {"limit 0", [](auto&, auto& p, auto&) { p.SetDword(L"LogMaxSizeKB", 0); }, 4, 0, false},
      {"limit wraps in 32 bits", [](auto& c, auto&, auto&) { c.SetDword(L"LogMaxSizeKB", 0x00400001); }, 4, 1024,
       false},
      {"limit from the logging key", [](auto&, auto&, auto& l) { l.SetDword(L"LogMaxSizeKB", 3); }, 4, 3072,
       false},
      {"debug output 1", [](auto& c, auto&, auto&) { c.SetDword(L"DebugOutputLogging", 1); }, 4, 51200, true},
      {"debug output 2", [](auto&, auto& p, auto&) { p.SetDword(L"DebugOutputLogging", 2); }, 4, 51200, true},
      {"debug output 0 in component beats product 1",
       [](auto& c, auto& p, auto&) {
         c.SetDword(L"DebugOutputLogging", 0);
         p.SetDword(L"DebugOutputLogging", 1);
       },
       4, 51200, false},
  };
  for (const RegistrySetup& setup : setups) {
    {
      // Names the product key as the one to delete, so that destroying this fixture never removes
      // the logging key, which other tests use too.
      TestRegistryKey logging(HKEY_LOCAL_MACHINE, kLogging, KEY_WOW64_64KEY, kLogging + L"\\" + product);
      TestRegistryKey productKey(HKEY_LOCAL_MACHINE, kLogging + L"\\" + product);
      TestRegistryKey componentKey(HKEY_LOCAL_MACHINE, kLogging + L"\\" + product + L"\\" + component);
      // Clears what may be left in the shared key; a stray value here would replace the defaults
      // that most rows expect.
      logging.DeleteValue(L"LogLevel");
      logging.DeleteValue(L"LogMaxSizeKB");
      logging.DeleteValue(L"DebugOutputLogging");
      setup.apply(componentKey, productKey, logging);
      EXPECT_EQ(ReadLogLevel(product.c_str(), component.c_str(), 4), setup.level) << setup.what;
      EXPECT_EQ(ReadLogMaxFileSize(product.c_str(), component.c_str()), setup.limit) << setup.what;
      EXPECT_EQ(ReadDebugOutputLogging(product.c_str(), component.c_str()), setup.debug) << setup.what;
      // These values lie outside the product subtree that the fixtures delete, so they have to be
      // removed one by one before the next row or test reads the key.
      logging.DeleteValue(L"LogLevel");
      logging.DeleteValue(L"LogMaxSizeKB");
      logging.DeleteValue(L"DebugOutputLogging");
    }
  }
}

TEST(LoggingConfiguration, NumericValuesAreReadInThe64BitViewOnly) {
  const std::wstring product = UniqueName(L"LogView");
  // The same path in the 32-bit view is a separate key, so the 6 stored there must not be found
  // and the caller's default of 4 comes back. Only the 5 written later through the 64-bit view
  // counts.
  TestRegistryKey wow(HKEY_LOCAL_MACHINE, kLogging + L"\\" + product, KEY_WOW64_32KEY);
  wow.SetDword(L"LogLevel", 6);
  EXPECT_EQ(ReadLogLevel(product.c_str(), L"C", 4), 4);
  TestRegistryKey native(HKEY_LOCAL_MACHINE, kLogging + L"\\" + product, KEY_WOW64_64KEY);
  native.SetDword(L"LogLevel", 5);
  EXPECT_EQ(ReadLogLevel(product.c_str(), L"C", 4), 5);
}

TEST(LoggingConfiguration, StringsAreTakenLiterallyWithoutOneTrailingNul) {
  const std::wstring keyPath = kLogging + L"\\" + UniqueName(L"LogStr");
  TestRegistryKey key(HKEY_LOCAL_MACHINE, keyPath);
  key.SetString(L"Expand", L"%TEMP%\\logs", REG_EXPAND_SZ);
  key.SetString(L"Plain", L"C:\\logs\\");
  key.SetDword(L"Number", 7);
  HKEY raw = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &raw), 0);
  const wchar_t unterminated[] = L"abc";
  // Six bytes are the three two-byte characters without the terminator, a form that SetString is
  // not relied on to produce. The raw handle exists for this write alone; the reader must return
  // all of "abc" and not cut off its last character.
  RegSetValueExW(raw, L"Unterminated", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), 6);
  RegCloseKey(raw);

  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, keyPath.c_str(), L"Expand", KEY_WOW64_64KEY), L"%TEMP%\\logs");
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, keyPath.c_str(), L"Plain", KEY_WOW64_64KEY), L"C:\\logs\\");
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, keyPath.c_str(), L"Unterminated", KEY_WOW64_64KEY), L"abc");
  // A value of the wrong type is treated like a missing one: strings come back empty and numbers
  // come back as the default passed in, here 9. A missing key gives the same default.
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, keyPath.c_str(), L"Number", KEY_WOW64_64KEY), L"");
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, keyPath.c_str(), L"Missing", KEY_WOW64_64KEY), L"");
  EXPECT_EQ(ReadRegistryDword(HKEY_LOCAL_MACHINE, keyPath.c_str(), L"Plain", KEY_WOW64_64KEY, 9), 9);
  EXPECT_EQ(ReadRegistryDword(HKEY_LOCAL_MACHINE, keyPath.c_str(), L"Number", KEY_WOW64_64KEY, 9), 7);
  EXPECT_EQ(ReadRegistryDword(HKEY_LOCAL_MACHINE, (keyPath + L"\\none").c_str(), L"Number", KEY_WOW64_64KEY, 9), 9);
}

TEST(LoggingConfiguration, RootPathMovesOnlyTheLogsOfItsOwnKind) {
  {
    // The subkey named for deletion is one this test never creates, so the destructor leaves the
    // shared logging key in place.
    TestRegistryKey m(HKEY_LOCAL_MACHINE, kLogging, KEY_WOW64_64KEY, kLogging + L"\\unused");
    TestRegistryKey u(HKEY_CURRENT_USER, kLogging, KEY_WOW64_64KEY, kLogging + L"\\unused");
    m.DeleteValue(L"RootPath");
    u.DeleteValue(L"RootPath");
    // The defaults are taken while neither hive holds a RootPath; the later checks compare against
    // them to show that the other kinds did not move.
    const std::wstring machineDefault = GetLogRootFolder(ProcessKind::kElevated);
    const std::wstring userDefault = GetLogRootFolder(ProcessKind::kUser);
    const std::wstring lowDefault = GetLogRootFolder(ProcessKind::kLowIntegrity);
    EXPECT_FALSE(machineDefault.empty());
    EXPECT_FALSE(userDefault.empty());
    const std::wstring common =
        ReadRegistryString(HKEY_LOCAL_MACHINE, kShellFoldersKey, L"Common AppData", 0);
    wchar_t programData[MAX_PATH] = {};
    ExpandEnvironmentStringsW(L"%ProgramData%", programData, MAX_PATH);
    // The machine default is the shell folder value when there is one, and otherwise the expanded
    // environment variable.
    EXPECT_EQ(machineDefault, common.empty() ? std::wstring(programData) : common);

    m.SetString(L"RootPath", L"%SystemDrive%\\MachineLogs", REG_EXPAND_SZ);
    // The path comes back with its variable unexpanded, even though it is stored as REG_EXPAND_SZ.
    EXPECT_EQ(GetLogRootFolder(ProcessKind::kElevated), L"%SystemDrive%\\MachineLogs");
    EXPECT_EQ(GetLogRootFolder(ProcessKind::kUser), userDefault);
    EXPECT_EQ(GetLogRootFolder(ProcessKind::kLowIntegrity), lowDefault);
    // Has to happen before the user half of the test, which expects the elevated root to be back
    // at its default.
    m.DeleteValue(L"RootPath");

    u.SetString(L"RootPath", L"D:\\UserLogs");
    EXPECT_EQ(GetLogRootFolder(ProcessKind::kUser), L"D:\\UserLogs");
    EXPECT_EQ(GetLogRootFolder(ProcessKind::kElevated), machineDefault);
    EXPECT_EQ(GetLogRootFolder(ProcessKind::kLowIntegrity), lowDefault);
  }
}

TEST(LoggingConfiguration, TheKeySeamRedirectsEveryReadAndPutsTheSharedKeyBack) {
  // This process reads a logging key of its own; an empty path is the shared key again.
  ASSERT_EQ(LoggingKeyPath(), kLogging);
  // If both paths were equal, switching between them would change nothing and the checks below
  // would prove nothing.
  ASSERT_NE(kLogging, std::wstring(kLoggingKey));
  const std::wstring product = UniqueName(L"LogSeam");
  TestRegistryKey redirected(HKEY_LOCAL_MACHINE, kLogging + L"\\" + product);
  redirected.SetDword(L"LogLevel", 6);
  EXPECT_EQ(ReadLogLevel(product.c_str(), L"C", 4), 6);
  // The seam returns the path it replaces, and that return value is what allows the restore
  // further down. Until then reads go to the shared key, where this product has no level, so the
  // default 4 is returned.
  const std::wstring previous = LoggingTestSeams::SetLoggingKey(std::wstring());
  EXPECT_EQ(previous, kLogging);
  EXPECT_EQ(LoggingKeyPath(), std::wstring(kLoggingKey));
  EXPECT_EQ(ReadLogLevel(product.c_str(), L"C", 4), 4);
  LoggingTestSeams::SetLoggingKey(previous);
  EXPECT_EQ(ReadLogLevel(product.c_str(), L"C", 4), 6);
}

TEST(LoggingConfiguration, TokenTestsUnderThisPlatform) {
  // Every process here runs as an elevated administrator at high integrity.
  EXPECT_TRUE(IsElevatedAdministrator());
  EXPECT_FALSE(IsLowIntegrityProcess());
  const std::wstring sid = GetCurrentUserSid();
  // A result of 0 from rfind with start position 0 means that the text begins with the prefix.
  EXPECT_EQ(sid.rfind(L"S-1-5-", 0), 0u) << LoggingTest::Narrow(sid);
}

TEST(LoggingConfiguration, TokenTestSeamReplacesAndRestoresTheAnswers) {
  // The first function answers the elevation question and the second the low-integrity one, both
  // the reverse of the real answers in this process. The checks that follow are EXPECT and not
  // ASSERT, so a failure still reaches the restore.
  const ProcessTokenTests previous = LoggingTestSeams::SetProcessTokenTests({[] { return false; }, [] { return true; }});
  EXPECT_FALSE(GetProcessTokenTests().isElevatedAdministrator());
  EXPECT_TRUE(GetProcessTokenTests().isLowIntegrityProcess());
  LoggingTestSeams::SetProcessTokenTests(previous);
  EXPECT_EQ(GetProcessTokenTests().isElevatedAdministrator, &IsElevatedAdministrator);
  EXPECT_EQ(GetProcessTokenTests().isLowIntegrityProcess, &IsLowIntegrityProcess);
}

}  // namespace
