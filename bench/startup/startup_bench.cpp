// Start-up benchmark: the time from the host loading the plug-in to the plug-in's
// channel answering, against the same for NoopPlugin_32.dll (a plug-in that only serves
// its channel), measured in the same run and alternating in every round; the ratio is
// the median of the per-round ratios. Both plug-ins and the stand-ins are the ones beside
// this exe: scripts/bench.sh runs it from a stripped install, so it measures what ships
// (debug info alone roughly doubles the plug-in's load under Wine).
//
// Every measurement is a fresh process of this exe in the host role, so that each pays
// for loading the DLL, its static objects and its first use of the libraries:
//   startup_bench host NS PLUGIN   loads PLUGIN and drives it as the host does: the
//                                  export, initialize, main on a thread of its own; then
//                                  asks the channel request 999 until it answers. The
//                                  exit code is the microseconds from just before the
//                                  DLL is loaded to the first answer (negative: failed).
//   startup_bench [--rounds R]     the driver: prints one bench_report row.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "bench/common/bench_report.h"
#include "logging/call_guarded.h"
#include "logging/logging_configuration.h"
#include "plugin/dockel_plugin.h"
#include "tests/support/logging_test_support.h"
#include "tests/support/scoped_test_key.h"
#include "tools/varnctl/varnctl_client.h"

namespace {

constexpr DWORD kAnswerDeadlineMs = 30000;
constexpr uint32_t kProbeTimeoutMs = 1000;
constexpr int kFailed = -1;

std::wstring g_hostNamespace;
const wchar_t* __stdcall HostGetNamespace(void*) { return g_hostNamespace.c_str(); }
void __stdcall HostFreeString(const wchar_t*) {}

DWORD WINAPI RunMain(void* context) {
  auto* record = static_cast<QnDockelPluginContext*>(context);
  Qn::CallGuarded([&] { record->main(record->plugin, 0); });
  return 0;
}

int Host(const std::wstring& ns, const std::wstring& pluginPath) {
  g_hostNamespace = ns;
  const double start = Bench::Seconds();
  Qn::UniqueModule module(LoadLibraryW(pluginPath.c_str()));
  if (!module) return kFailed;
  using CreateFn = void*(__stdcall*)(void*, uint32_t);
  auto create = reinterpret_cast<CreateFn>(
      reinterpret_cast<void*>(GetProcAddress(module.get(), "_DockelPluginCreateContext@8")));
  if (create == nullptr) return kFailed;
  QnDockelPluginContext context = {};
  create(&context, sizeof(context));
  if (context.plugin == nullptr) return kFailed;
  QnDockelHostCallbacks callbacks = {};
  callbacks.getNamespace = &HostGetNamespace;
  callbacks.freeString = &HostFreeString;
  int result = kFailed;
  if (context.initialize(context.plugin, &callbacks) == 0) {
    Qn::UniqueHandle mainThread(CreateThread(nullptr, 0, &RunMain, &context, 0, nullptr));
    const VarnctlClient client(ns, L"");
    uint32_t status = 0;
    std::string response;
    while (Bench::Seconds() - start < kAnswerDeadlineMs / 1000.0) {
      if (client.Request(999, R"({"1":"bench"})", kProbeTimeoutMs, status, response) == 0) {
        result = static_cast<int>((Bench::Seconds() - start) * 1e6);
        break;
      }
      Sleep(0);
    }
    context.stop(context.plugin);
    if (mainThread) WaitForSingleObject(mainThread.get(), INFINITE);
  }
  context.uninitialize(context.plugin, 0);
  context.destroy(context.plugin);
  return result;
}

// Microseconds of one host process for `plugin`, or a negative value.
int MeasureOnce(const std::wstring& ns, const std::wstring& plugin) {
  std::wstring line = L"\"" + ExePath() + L"\" host " + ns + L" \"" + ExeDirectory() + L"\\" + plugin + L"\"";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return kFailed;
  }
  CloseHandle(info.hThread);
  Qn::UniqueHandle process(info.hProcess);
  if (WaitForSingleObject(process.get(), kAnswerDeadlineMs * 2) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    return kFailed;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

int Driver(int rounds) {
  const std::wstring ns = L"StartupBench_" + std::to_wstring(GetCurrentProcessId());
  const Bench::Target target = Bench::AtMost(1.5);
  const char* figure =
      "start-up, stripped: DLL load to channel answering (VarnApiPlugin_32 / no-op plug-in)";
  {
    // The install path that admits the probe and the delay-load key through which the
    // plug-in finds the stand-ins beside this exe; removed when the block ends.
    ScopedTestKey keys(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + ns, KEY_WOW64_32KEY);
    // The settings and account stand-ins' stores, which every measured host creates.
    const ScopedStandinStores stores(ns);
    keys.SetString(L"Ambrel", L"InstallPath", ExeDirectory());
    RegisterStandins(keys, ExeDirectory());
    // One untimed pair, so that neither side pays for the file cache.
    MeasureOnce(ns, L"VarnApiPlugin_32.dll");
    MeasureOnce(ns, L"NoopPlugin_32.dll");
    std::vector<double> plugin, noop, ratios;
    for (int round = 0; round < rounds; ++round) {
      const bool pluginFirst = round % 2 == 0;
      const int a = MeasureOnce(ns, pluginFirst ? L"VarnApiPlugin_32.dll" : L"NoopPlugin_32.dll");
      const int b = MeasureOnce(ns, pluginFirst ? L"NoopPlugin_32.dll" : L"VarnApiPlugin_32.dll");
      if (a <= 0 || b <= 0) continue;
      const double p = (pluginFirst ? a : b) / 1000.0;
      const double n = (pluginFirst ? b : a) / 1000.0;
      plugin.push_back(p);
      noop.push_back(n);
      ratios.push_back(p / n);
    }
    if (ratios.empty()) {
      Bench::PrintFailedRow(figure, target);
    } else {
      Bench::PrintRow(figure, Bench::Format("%.1f ms", Bench::Median(plugin)),
                      Bench::Format("%.1f ms", Bench::Median(noop)), Bench::Median(ratios), target);
    }
  }
  // The plug-in's log of the namespace.
  LoggingTest::DeleteTree(QnOrbLogging::GetLogRootFolder(QnOrbLogging::ProcessKind::kElevated) +
                          L"\\Quillon\\RB\\" + ns);
  return 0;
}

int Run(int argc, wchar_t** argv) {
  if (argc == 4 && std::wcscmp(argv[1], L"host") == 0) return Host(argv[2], argv[3]);
  int rounds = 9;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::wcscmp(argv[i], L"--rounds") == 0) rounds = std::max(1, _wtoi(argv[i + 1]));
  }
  return Driver(rounds);
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return Qn::CallGuarded(kFailed, [&] { return Run(argc, argv); }); }
