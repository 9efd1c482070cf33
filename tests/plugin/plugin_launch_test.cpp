// The application launch for real: the executable named by "OpenCommand" (a copy of the
// desktop-application stand-in in a folder with spaces) is started detached with the
// quoted path and "--run_dotnet_app " plus "Main" for the namespace "tarn" in any
// letter case, "Varn" otherwise; without the registry value nothing starts and one
// error line is logged.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>

#include "platform/encoding.h"
#include "plugin/varn_api_plugin.h"
#include "service/application_launch.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_test_key.h"

namespace {

const wchar_t* __stdcall HostNamespace(void* context) {
  return static_cast<const std::wstring*>(context)->c_str();
}
void __stdcall HostFreeString(const wchar_t*) {}

// A copy of the stand-in application in "<temp>\<unique> app folder\Varn App.exe".
class AppCopy {
 public:
  AppCopy() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + UniqueName(L"Launch") + L" app folder";
    CreateDirectoryW(folder_.c_str(), nullptr);
    exe_ = folder_ + L"\\Varn App.exe";
    copied_ = CopyFileW((ExeDirectory() + L"\\varn_app_standin.exe").c_str(), exe_.c_str(), FALSE);
  }
  ~AppCopy() {
    DeleteFileW(exe_.c_str());
    DeleteFileW(Record().c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  bool copied() const { return copied_ != FALSE; }
  const std::wstring& exe() const { return exe_; }
  std::wstring Record() const { return exe_ + L".commandline.txt"; }
  // The first recorded command line, waiting for the detached process to write it.
  std::string WaitForRecord() const {
    for (int i = 0; i < 200; ++i) {
      std::ifstream file(Record().c_str(), std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      const std::string line = text.str();
      if (const size_t end = line.find('\n'); end != std::string::npos) {
        return line.substr(0, line[end - 1] == '\r' ? end - 1 : end);
      }
      Sleep(50);
    }
    return "(no record)";
  }

 private:
  std::wstring folder_;
  std::wstring exe_;
  BOOL copied_ = FALSE;
};

class Launch : public testing::TestWithParam<std::pair<const wchar_t*, const char*>> {};

TEST_P(Launch, StartsTheRegisteredExecutableWithTheApplicationName) {
  auto [namespaceName, applicationName] = GetParam();
  std::wstring ns = namespaceName;
  if (ns == L"other") ns = UniqueName(L"Launch");
  AppCopy app;
  ASSERT_TRUE(app.copied());
  ScopedTestKey key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + ns, KEY_WOW64_32KEY);
  key.SetString(L"Ambrel", L"OpenCommand", app.exe());

  QnDockelHostCallbacks callbacks = {};
  callbacks.hostContext = &ns;
  callbacks.getNamespace = &HostNamespace;
  callbacks.freeString = &HostFreeString;
  VarnApiPlugin plugin;
  plugin.RefreshHostData(&callbacks);
  plugin.LaunchApplication();
  EXPECT_EQ(app.WaitForRecord(), "\"" + Qn::Utf16ToUtf8(app.exe()) + "\" --run_dotnet_app " +
                                     applicationName);
}

INSTANTIATE_TEST_SUITE_P(Namespaces, Launch,
                         testing::Values(std::pair{L"other", "Varn"}, std::pair{L"tarn", "Main"},
                                         std::pair{L"TARN", "Main"},
                                         std::pair{L"TaRn", "Main"}));

TEST(LaunchCommand, ArgumentsAndParametersAndAMissingValue) {
  const std::wstring ns = UniqueName(L"Command");
  ScopedTestKey key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + ns, KEY_WOW64_32KEY);
  EXPECT_EQ(Qn::Varn::GetApplicationCommand(ns, L"Varn", L""),
            (std::pair<std::wstring, std::wstring>{}));
  key.SetString(L"Ambrel", L"OpenCommand", L"C:\\Program Files\\App\\app.exe");
  EXPECT_EQ(Qn::Varn::GetApplicationCommand(ns, L"Varn", L""),
            (std::pair<std::wstring, std::wstring>{L"C:\\Program Files\\App\\app.exe",
                                                   L"--run_dotnet_app Varn"}));
  // Parameters travel as Base64 of their UTF-8 form ("é" is C3 A9).
  EXPECT_EQ(Qn::Varn::GetApplicationCommand(ns, L"Main", L"\u00e9").second,
            L"--run_dotnet_app Main --dotnet_app_params w6k=");
  EXPECT_EQ(Qn::Varn::GetApplicationCommand(ns, L"", L"x").second, L"");
}

TEST(LaunchCommand, MissingValueStartsNothingAndLogsOnce) {
  std::wstring ns = UniqueName(L"NoCommand");
  TestSupport::LogCapture log(ns);
  log.Open();
  QnDockelHostCallbacks callbacks = {};
  callbacks.hostContext = &ns;
  callbacks.getNamespace = &HostNamespace;
  callbacks.freeString = &HostFreeString;
  VarnApiPlugin plugin;
  plugin.RefreshHostData(&callbacks);
  plugin.LaunchApplication();
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "*E: VarnApiPlugin::LaunchApplication: Failed to run the application."}));
}

}  // namespace
