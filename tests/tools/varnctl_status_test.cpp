// `varnctl status` and `varnctl register-product` as processes, against a real host in a
// namespace of the test's own: a set-up that goes from broken (nothing registered, no
// plug-in) to healthy through register-product, and a table of broken registrations,
// each named by the last line.
//
// The browsers' keys lie below this test's own prefix, which varnctl and the host
// inherit (saved and put back between the cases).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/logging_configuration.h"
#include "platform/encoding.h"
#include "platform/known_folder.h"
#include "platform/path_helpers.h"
#include "tests/support/browser_registration_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_host.h"
#include "tools/varnctl/varnctl_exit_codes.h"

namespace {

using TestSupport::kChromeKey;
using TestSupport::kDefaultView;
using TestSupport::kEdgeKey;
using TestSupport::kFirefoxKey;
using TestSupport::Value;
using TestSupport::WriteKeyState;

// ScopedManifests creates and deletes by this one list. The names must stay the same as the ones
// passed to Registered(), or the "file present" lines no longer match.
const wchar_t* const kManifests[] = {L"app.tarn-firefox.json", L"app.tarn-chrome.json",
                                     L"app.tarn-edge.json"};

// Cuts at each "\n" and adds no empty entry for a closing one: "a\nb\n" gives {"a", "b"}. So
// lines.back() is the last printed line. Empty output gives an empty vector, which is why the
// cases check for that before they use front() or back(). A "\r" would stay in its line.
std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without "\n" still counts: end becomes the size, start goes one past it and the
    // loop ends.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Compares whole lines, not parts of them, so a line with an unexpected ending is not found. Used
// where the position of the line does not matter.
bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& candidate : lines) {
    if (candidate == line) return true;
  }
  return false;
}

// The captured output is compared as UTF-8 bytes, so wide paths and key names are converted before
// they go into an expected line.
std::string Narrow(const std::wstring& text) { return Qn::Utf16ToUtf8(text); }

// Empty manifest files in a folder, removed again.
class ScopedManifests {
 public:
  // The folder must end with a backslash, as the names are appended directly. Empty files are
  // enough because `status` reports "ok" with them in place. A file that could not be created is
  // passed over here and shows up later as "file missing".
  explicit ScopedManifests(std::wstring folder) : folder_(std::move(folder)) {
    for (const wchar_t* name : kManifests) {
      HANDLE file = CreateFileW((folder_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
  }
  // Runs on leaving the scope, also after a failed ASSERT, which returns from the test body. The
  // files therefore do not turn the next case's "file missing" into "file present".
  ~ScopedManifests() {
    for (const wchar_t* name : kManifests) DeleteFileW((folder_ + name).c_str());
  }
  // A copy would delete the files at its own end, while the first object still stands for their
  // presence.
  ScopedManifests(const ScopedManifests&) = delete;
  ScopedManifests& operator=(const ScopedManifests&) = delete;

 private:
  std::wstring folder_;
};

class VarnctlStatusTest : public testing::Test {
 protected:
  VarnctlStatusTest()
      : host_(UniqueName(L"Status"), L"VarnApiPlugin_32.dll"),
        installPath_(ExeDirectory() + L"\\"),
        log_(host_.Namespace()) {
    // With its backslash, so the manifests are files of build/bin.
    host_.NamespaceKey().SetString(L"Ambrel", L"InstallPath", installPath_);
  }

  // Runs varnctl with the beginning of the command line that host_ supplies and returns the exit
  // code. `lines` is replaced, not extended, so one vector serves several runs in a row.
  int Varnctl(const std::wstring& command, std::vector<std::string>& lines) {
    std::string output;
    const int code = IpcTest::RunCaptured(host_.Varnctl() + L" " + command, output);
    lines = SplitLines(output);
    return code;
  }
  // Builds the line `status` prints for a browser whose per-user key names this product's
  // manifest, such as "Edge: this product's manifest, per-user key: <install
  // path>app.tarn-edge.json (file missing)". The path has its backslash already, so none is added.
  std::string Registered(const wchar_t* browser, const wchar_t* manifest, bool present) const {
    return Narrow(std::wstring(browser) + L": this product's manifest, per-user key: " +
                  installPath_ + manifest) +
           (present ? " (file present)" : " (file missing)");
  }

  // Declared first and so destroyed last, after the log capture and the host.
  TestSupport::SavedBrowserKeys browserKeys_;
  TestSupport::PluginHost host_;
  std::wstring installPath_;
  TestSupport::LogCapture log_;  // removes the host's log and its folders at the end
};

TEST_F(VarnctlStatusTest, FromNothingRegisteredToHealthy) {
  std::vector<std::string> lines;
  // Nothing registered and no plug-in: four problems, the first one named.
  EXPECT_EQ(Varnctl(L"status", lines), VarnctlExit::kStatusProblem);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "namespace: " + Narrow(host_.Namespace()));
  EXPECT_TRUE(HasLine(lines, "install path: " + Narrow(installPath_)));
  EXPECT_TRUE(HasLine(lines, "Chrome: missing (no key HKCU\\" + Narrow(kChromeKey) + ")"));
  EXPECT_EQ(lines.back(),
            "problem: Firefox has no native-messaging registration (opening a storage or "
            "`varnctl register-product` writes it) (and 3 more)");

  ASSERT_TRUE(host_.Start());
  EXPECT_EQ(Varnctl(L"register-product", lines), 0);
  EXPECT_EQ(lines, std::vector<std::string>{"status 0"});
  TestSupport::ExpectProductRegistration(installPath_);

  // Registered, but the manifests the keys name do not exist.
  EXPECT_EQ(Varnctl(L"status", lines), VarnctlExit::kStatusProblem);
  EXPECT_TRUE(HasLine(lines, Registered(L"Edge", L"app.tarn-edge.json", false)));
  // Which file, why, and what to do.
  // The file is the installation's: registering again would not bring it back.
  EXPECT_EQ(lines.back(), "problem: Firefox's manifest file does not exist: " +
                              Narrow(installPath_) +
                              "app.tarn-firefox.json (its folder exists); the file belongs to "
                              "the installation, and registering writes only the key: reinstall "
                              "the product, or put its app.tarn-firefox.json back into " +
                              Narrow(installPath_.substr(0, installPath_.size() - 1)) +
                              " (and 2 more)");

  ScopedManifests manifests(installPath_);
  EXPECT_EQ(Varnctl(L"status", lines), VarnctlExit::kOk);
  const std::wstring logFile = QnOrbLogging::GetLogRootFolder(QnOrbLogging::ProcessKind::kElevated) +
                               L"\\Quillon\\RB\\" + host_.Namespace() +
                               L"\\Log\\TARN\\VarnApiPlugin.log";
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring storageFile = Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) +
                                   L"\\Quillon\\RB\\" + host_.Namespace() +
                                   L"\\TARN\\storage.json";
  const std::vector<std::string> expected = {
      "namespace: " + Narrow(host_.Namespace()),
      "install path: " + Narrow(installPath_),
      Registered(L"Firefox", L"app.tarn-firefox.json", true),
      Registered(L"Chrome", L"app.tarn-chrome.json", true),
      Registered(L"Edge", L"app.tarn-edge.json", true),
      "channel: QnVarnApi_" + std::to_string(session) + " answers",
      "storage file: " + Narrow(storageFile) + " (none yet: create-storage makes it)",
      "log file: " + Narrow(logFile),
      "ok",
  };
  EXPECT_EQ(lines, expected);
  // A storage file that is there is named as present; one not made yet is no problem.
  {
    const std::wstring folder = storageFile.substr(0, storageFile.rfind(L'\\'));
    ASSERT_TRUE(Qn::CreateDirectories(folder, nullptr));
    HANDLE file = CreateFileW(storageFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_EQ(Varnctl(L"status", lines), VarnctlExit::kOk);
    EXPECT_TRUE(HasLine(lines, "storage file: " + Narrow(storageFile) + " (present)"))
        << testing::PrintToString(lines);
    // --json: one object of the same items.
    std::string output;
    EXPECT_EQ(IpcTest::RunCaptured(host_.Varnctl() + L" --json status", output), VarnctlExit::kOk);
    const nlohmann::json report = nlohmann::json::parse(output, nullptr, false);
    EXPECT_EQ(report["namespace"], Narrow(host_.Namespace())) << output;
    EXPECT_EQ(report["storage file"], Narrow(storageFile) + " (present)") << output;
    EXPECT_EQ(report["problems"], nlohmann::json::array()) << output;
    EXPECT_EQ(report["ok"], true) << output;
    DeleteFileW(storageFile.c_str());
    RemoveDirectoryW(folder.c_str());
    RemoveDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str());
  }

  // Without InstallPath the running plug-in refuses every client, this varnctl too: that
  // is the problem named, not a copy of varnctl in the wrong folder.
  {
    HKEY key = nullptr;
    const std::wstring path = L"SOFTWARE\\Quillon\\RB\\" + host_.Namespace() + L"\\Ambrel";
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                            &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, L"InstallPath"), ERROR_SUCCESS);
    RegCloseKey(key);
  }
  EXPECT_EQ(Varnctl(L"status", lines), VarnctlExit::kStatusProblem);
  EXPECT_TRUE(HasLine(lines, "channel: QnVarnApi_" + std::to_string(session) +
                                 " answers, but refuses every client (status 6): no "
                                 "InstallPath, see above"))
      << testing::PrintToString(lines);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("problem: the plug-in refuses every client: no InstallPath under "
                               "HKLM\\SOFTWARE\\Quillon\\RB\\",
                               0),
            0u)
      << lines.back();
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("run a copy"), std::string::npos) << line;
  }
  host_.NamespaceKey().SetString(L"Ambrel", L"InstallPath", installPath_);

  // Stopped, the plug-in is what is wrong.
  host_.Stop();
  EXPECT_EQ(Varnctl(L"status", lines), VarnctlExit::kStatusProblem);
  EXPECT_EQ(lines.back(), "problem: the plug-in could not be reached on channel QnVarnApi_" +
                              std::to_string(session) + " of namespace \"" +
                              Narrow(host_.Namespace()) +
                              "\" (error 6): start the host in that namespace, or give the "
                              "--namespace and --channel of the running one");
}

TEST_F(VarnctlStatusTest, BrokenRegistrationsAreNamed) {
  const std::wstring elsewhere = L"C:\\Other Vendor\\app.tarn-firefox.json";
  struct Row {
    const char* name;
    const wchar_t* firefox;  // per-user Firefox value; "$I" is the installation path
    bool machineWide;        // the value is written to the machine-wide key instead
    std::string firefoxLine;
    std::string problem;
  };
  const std::string install = Narrow(installPath_);
  // Another product's registration is left alone; taking it over is the user's choice.
  const std::string kLeftAlone =
      "; it is left alone (opening a storage keeps it and answers 21); to take it over for "
      "this installation, run `varnctl register-product`";
  const Row rows[] = {
      {"another product's per-user key", elsewhere.c_str(), false,
       "Firefox: another product's, per-user key: " + Narrow(elsewhere) + " (file missing)",
       "problem: Firefox's registration belongs to another product: " + Narrow(elsewhere) +
           kLeftAlone},
      {"the old manifest", L"$Iapp.qnvarn-firefox.json", false,
       "Firefox: this product's old manifest, per-user key: " + install +
           "app.qnvarn-firefox.json (file missing)",
       "problem: Firefox's registration names the old manifest (opening a storage or "
       "`varnctl register-product` rewrites it)"},
      {"another product's machine-wide key", elsewhere.c_str(), true,
       "Firefox: another product's, machine-wide key of an earlier installation: " +
           Narrow(elsewhere) + " (file missing)",
       "problem: Firefox's registration belongs to another product: " + Narrow(elsewhere) +
           kLeftAlone},
  };
  ScopedManifests manifests(installPath_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    browserKeys_.Clear();
    TestSupport::WriteProductRegistration(installPath_);
    std::wstring value = row.firefox;
    if (value.rfind(L"$I", 0) == 0) value.replace(0, 2, installPath_);
    if (row.machineWide) {
      browserKeys_.firefox.Clear();
      WriteKeyState(HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, kFirefoxKey, Value(value));
    } else {
      WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kFirefoxKey, Value(value));
    }
    std::vector<std::string> lines;
    EXPECT_EQ(Varnctl(L"status", lines), VarnctlExit::kStatusProblem);
    EXPECT_TRUE(HasLine(lines, row.firefoxLine)) << testing::PrintToString(lines);
    EXPECT_TRUE(HasLine(lines, Registered(L"Chrome", L"app.tarn-chrome.json", true)));
    // The plug-in is not running either: one more problem, after the registration.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), row.problem + " (and 1 more)");
  }

  // A manifest in a folder that is gone: the installation moved.
  browserKeys_.Clear();
  TestSupport::WriteProductRegistration(installPath_);
  const std::wstring gone = installPath_ + L"gone\\app.tarn-firefox.json";
  WriteKeyState(HKEY_CURRENT_USER, kDefaultView, kFirefoxKey, Value(gone));
  std::vector<std::string> lines;
  EXPECT_EQ(Varnctl(L"status", lines), VarnctlExit::kStatusProblem);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "problem: Firefox's manifest file does not exist: " + Narrow(gone) +
                              " (its folder " + install +
                              "gone does not exist either); `varnctl register-product` points "
                              "it at this installation's manifest (and 1 more)");

  // A registration missing for Chrome alone: opening a storage would not write it (the
  // plug-in's own check looks at Firefox's key), register-product does.
  browserKeys_.Clear();
  TestSupport::WriteProductRegistration(installPath_);
  browserKeys_.chrome.Clear();
  EXPECT_EQ(Varnctl(L"status", lines), VarnctlExit::kStatusProblem);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "problem: Chrome has no native-messaging registration (`varnctl "
                          "register-product` writes it; opening a storage writes it only when "
                          "Firefox's is missing too) (and 1 more)");

}

TEST_F(VarnctlStatusTest, MissingInstallationPathIsTheOneProblemOfTheRegistry) {
  TestSupport::WriteProductRegistration(installPath_);
  const std::wstring other = UniqueName(L"StatusNoProduct");
  std::string output;
  EXPECT_EQ(IpcTest::RunCaptured(L"\"" + ExeDirectory() + L"\\varnctl.exe\" --namespace " +
                                     other + L" status",
                                 output),
            VarnctlExit::kStatusProblem);
  const std::vector<std::string> lines = SplitLines(output);
  const std::string where =
      "\"InstallPath\" of HKLM\\SOFTWARE\\Quillon\\RB\\" + Narrow(other) + "\\Ambrel (32-bit view)";
  EXPECT_TRUE(HasLine(lines, "install path: unreadable (error 1): " + where));
  // The registrations cannot be judged without it; that is not counted again.
  EXPECT_TRUE(HasLine(lines, "Firefox: cannot be judged without the installation path, "
                             "per-user key: " + Narrow(installPath_) +
                                 "app.tarn-firefox.json (file missing)"));
  ASSERT_FALSE(lines.empty());
  // Named as what it does to every client, with the key and what to do.
  EXPECT_EQ(lines.back(), "problem: the plug-in refuses every client: no InstallPath under "
                          "HKLM\\SOFTWARE\\Quillon\\RB\\" +
                              Narrow(other) +
                              "\\Ambrel (32-bit view); reinstall the product, or set "
                              "InstallPath to its installation folder (and 1 more)");
  EXPECT_EQ(output.find("run a copy"), std::string::npos) << output;
}

}  // namespace
