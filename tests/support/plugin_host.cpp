#include "tests/support/plugin_host.h"

#include <utility>

#include "platform/known_folder.h"
#include "tests/support/logging_test_support.h"
#include "tests/support/test_paths.h"

namespace TestSupport {

PluginHost::PluginHost(std::wstring namespaceName, std::wstring plugin)
    : namespace_(std::move(namespaceName)),
      plugin_(std::move(plugin)),
      namespaceKey_(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + namespace_, KEY_WOW64_32KEY),
      standinStores_(namespace_) {
  namespaceKey_.SetString(L"Ambrel", L"InstallPath", ExeDirectory());
  RegisterStandins(namespaceKey_, ExeDirectory());
  // Namespaces are unique among the processes running together only: an earlier run
  // whose process had the same id may have left a storage here, and a test starts with
  // none.
  LoggingTest::DeleteTree(Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) +
                          L"\\Quillon\\RB\\" + namespace_);
}

PluginHost::~PluginHost() {
  // Stop gets 30 seconds for an orderly end; its -1 leads to the forced one.
  if (Running() && Stop(30000) == -1) TerminateProcess(process_.process.get(), 1);
}

std::wstring PluginHost::Varnctl() const {
  return L"\"" + ExeDirectory() + L"\\varnctl.exe\" --namespace " + namespace_;
}

bool PluginHost::Start(const std::wstring& extraArguments, DWORD timeoutMs) {
  const std::wstring bin = ExeDirectory();
  process_ = IpcTest::StartProcess(L"\"" + bin + L"\\dockel_host.exe\" --namespace " +
                                   namespace_ + L" --plugin \"" + bin +
                                   L"\\" + plugin_ + L"\" " + extraArguments);
  if (!process_.process) return false;
  // The plug-in serves once the host has initialised it; an unknown id answers 3.
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  std::string output;
  while (GetTickCount64() < deadline && Running()) {
    if (IpcTest::RunCaptured(Varnctl() + L" send 999", output) == 0) return true;
    Sleep(100);
  }
  return false;
}

bool PluginHost::Running() const {
  // A wait of 0 ms only asks for the state: WAIT_TIMEOUT means that the process hasn't ended.
  return process_.process && WaitForSingleObject(process_.process.get(), 0) == WAIT_TIMEOUT;
}

int PluginHost::Stop(DWORD timeoutMs) {
  if (!process_.process) return -1;
  // The process id makes the event name unique to this host: process 1234 gives
  // "Local\DockelHostStop_1234". If the event can't be opened, the wait below still picks up a
  // host that ends by itself.
  Qn::UniqueHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE,
                                   (L"Local\\DockelHostStop_" + std::to_wstring(ProcessId())).c_str()));
  if (stop) SetEvent(stop.get());
  return WaitExit(timeoutMs);
}

int PluginHost::WaitExit(DWORD timeoutMs) { return IpcTest::WaitExit(process_, timeoutMs); }

}  // namespace TestSupport
