// End to end: dockel_host.exe runs the plug-in; varnctl.exe copied into the product's
// installation folder is answered, the same varnctl in a sibling folder whose name only
// begins with the installation folder's name is refused with status 6, and once the host
// has stopped varnctl cannot reach the plug-in (exit code 2).
//
// Host command line: dockel_host [--namespace NS] [--plugin PATH] [--run-seconds N];
// it stops when the event "Local\DockelHostStop_<pid>" is set.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/plugin_host.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_test_key.h"

namespace {

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A folder with copies of varnctl.exe and the IPC library, removed afterwards.
class ClientFolder {
 public:
  explicit ClientFolder(std::wstring path) : path_(std::move(path)) {
    CreateDirectoryW(path_.c_str(), nullptr);
    const std::wstring bin = ExeDirectory();
    for (const wchar_t* file : {L"varnctl.exe", L"qn_orb_ipc_32.dll"}) {
      ok_ = CopyFileW((bin + L"\\" + file).c_str(), (path_ + L"\\" + file).c_str(), FALSE) && ok_;
    }
  }
  ~ClientFolder() {
    for (const wchar_t* file : {L"varnctl.exe", L"qn_orb_ipc_32.dll"}) {
      DeleteFileW((path_ + L"\\" + file).c_str());
    }
    RemoveDirectoryW(path_.c_str());
  }
  bool ok() const { return ok_; }
  std::wstring Varnctl() const { return L"\"" + path_ + L"\\varnctl.exe\""; }

 private:
  std::wstring path_;
  bool ok_ = true;
};

TEST(IpcEndToEnd, VarnctlInsideTheInstallFolderIsAnsweredAndOutsideRefused) {
  const std::wstring bin = ExeDirectory();
  const std::wstring host = bin + L"\\dockel_host.exe";
  if (!FileExists(host)) GTEST_SKIP() << "dockel_host.exe is not built in this tree";

  const std::wstring ns = UniqueName(L"E2E");
  wchar_t temp[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring root = std::wstring(temp) + ns;
  ASSERT_TRUE(CreateDirectoryW(root.c_str(), nullptr));
  {
    ClientFolder inside(root + L"\\Product");
    ClientFolder outside(root + L"\\Product2");
    ASSERT_TRUE(inside.ok() && outside.ok());
    IpcTest::ScopedInstallPath installPath(ns, root + L"\\Product");
    // The plug-in finds the stand-ins only through its namespace's delay-load key.
    ScopedTestKey namespaceKey(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Quillon\\RB\\" + ns, KEY_WOW64_32KEY);
    RegisterStandins(namespaceKey, bin);
    // A service record, so that the plug-in's endpoint handler finds the sync service and
    // has nothing to log; both stores are removed at the end.
    ScopedStandinStores standinStores(ns);
    standinStores.account().SetString(L"", L"BaseUrl", L"https://sync.example/v1");

    TestSupport::LogCapture log(ns);  // the plug-in's log for ns; removed at the end
    IpcTest::Child hostProcess = IpcTest::StartProcess(
        L"\"" + host + L"\" --namespace " + ns + L" --plugin \"" + bin +
        L"\\" + TestSupport::kTestPlugin + L"\" --run-seconds 120");
    ASSERT_TRUE(hostProcess.process);

    const std::wstring send = L" --namespace " + ns + L" send 999 {\\\"1\\\":\\\"x\\\"}";  // argv: {"1":"x"}
    std::string output;
    int code = 2;
    // The plug-in serves once the host has initialised it.
    for (int attempt = 0; attempt < 100 && code == 2; ++attempt) {
      code = IpcTest::RunCaptured(inside.Varnctl() + send, output);
      if (code == 2) Sleep(200);
    }
    EXPECT_EQ(code, 0) << output;
    EXPECT_EQ(output.substr(0, 8), "status 3") << output;  // admitted; no handler for 999

    EXPECT_EQ(IpcTest::RunCaptured(outside.Varnctl() + send, output), 0) << output;
    EXPECT_EQ(output.substr(0, 8), "status 6") << output;

    HANDLE stop = OpenEventW(EVENT_MODIFY_STATE, FALSE,
                             (L"Local\\DockelHostStop_" + std::to_wstring(hostProcess.processId)).c_str());
    ASSERT_NE(stop, nullptr);
    SetEvent(stop);
    CloseHandle(stop);
    EXPECT_EQ(IpcTest::WaitExit(hostProcess, 30000), 0);

    EXPECT_EQ(IpcTest::RunCaptured(inside.Varnctl() + send, output), 2) << output;
    // The plug-in ran its main routine and stopped on the host's request; neither
    // the unknown id nor the refused client wrote a line.
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"I: VarnApiPlugin::PluginMain: Running",
                                                     "I: VarnApiPlugin::PluginMain: Stopping"}));
  }
  RemoveDirectoryW(root.c_str());
}

}  // namespace
