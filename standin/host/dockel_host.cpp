// dockel_host [--namespace NS] [--plugin PATH] [--run-seconds N]
//
// Stand-in for the product's plug-in host. It loads the plug-in DLL, calls its export,
// supplies a callback record whose getNamespace hands out a host-owned copy of the
// namespace and whose freeString checks that it gets that same pointer back, calls
// initialize, runs main on a thread of its own and stops the plug-in on Ctrl+C, on the
// event "Local\DockelHostStop_<pid>" or after N seconds. When main returns by itself the
// host goes on as after a stop. Then uninitialize and destroy.
//
// The records are declared here word by word, independently of the plug-in's headers.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

#include "base/unique_resource.h"
#include "varn_version.h"

namespace {

// The process's exit status: which step failed.
enum class ExitCode : int {
  kClean = 0,
  kUsage = 2,
  kPluginNotFound = 3,
  kExportMissing = 4,
  kInitializeFailed = 5,
  kMainFailed = 6,
  kNoPluginObject = 7,
  kHostContractBroken = 8,
};

int Exit(ExitCode code) { return static_cast<int>(code); }

using GetNamespaceFn = const wchar_t*(__stdcall*)(void*);
using FreeStringFn = void(__stdcall*)(const wchar_t*);
using CreateContextFn = void*(__stdcall*)(void* buffer, uint32_t size);
using InitializeFn = uint32_t(__stdcall*)(void* plugin, const void* callbacks);
using MainFn = int32_t(__stdcall*)(void* plugin, uint32_t unused);
using StopFn = void(__stdcall*)(void* plugin);
using UninitializeFn = void(__stdcall*)(void* plugin, uint32_t unused);
using DestroyFn = void(__stdcall*)(void* plugin);

// Host callback record: the plug-in reads words 1, 2 and 5 only; 0, 3 and 4 are filled
// with markers that no plug-in has a reason to touch.
struct HostCallbacks {
  uint32_t word0 = 0xD0C4E100;
  void* hostContext = nullptr;
  GetNamespaceFn getNamespace = nullptr;
  uint32_t word3 = 0xD0C4E103;
  uint32_t word4 = 0xD0C4E104;
  FreeStringFn freeString = nullptr;
};

struct HostState {
  std::wstring ns = L"default";
  wchar_t* lent = nullptr;  // string getNamespace handed out and not yet given back
  bool contractBroken = false;
};

HostState g_host;
// Set by the console handler (Ctrl+C, on a thread of its own) or by another process
// through its name; created before the handler is installed.
Qn::UniqueHandle g_stopEvent;

const wchar_t* __stdcall HostGetNamespace(void* hostContext) {
  auto* host = static_cast<HostState*>(hostContext);
  if (host->lent != nullptr) {
    std::fwprintf(stderr, L"dockel_host: getNamespace called while a string is out\n");
    host->contractBroken = true;
  }
  host->lent = new wchar_t[host->ns.size() + 1];
  std::wmemcpy(host->lent, host->ns.c_str(), host->ns.size() + 1);
  return host->lent;
}

void __stdcall HostFreeString(const wchar_t* text) {
  if (text == nullptr || text != g_host.lent) {
    std::fwprintf(stderr, L"dockel_host: freeString got a pointer it did not hand out\n");
    g_host.contractBroken = true;
    return;
  }
  delete[] g_host.lent;
  g_host.lent = nullptr;
}

BOOL WINAPI OnConsoleControl(DWORD type) {
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT) {
    SetEvent(g_stopEvent.get());
    return TRUE;
  }
  return FALSE;
}

struct MainThreadArgs {
  MainFn main;
  void* plugin;
  int32_t result;
};

DWORD WINAPI RunPluginMain(void* param) {
  auto* args = static_cast<MainThreadArgs*>(param);
  try {
    args->result = args->main(args->plugin, 0);
  } catch (...) {
    args->result = -1;  // nothing may leave a thread procedure
  }
  return 0;
}

void PrintUsage() {
  std::fwprintf(stderr,
                L"usage: dockel_host [--namespace NS] [--plugin PATH] [--run-seconds N] | --version\n"
                L"  --namespace NS    namespace handed to the plug-in (default \"default\")\n"
                L"  --plugin PATH     plug-in DLL (default VarnApiPlugin_32.dll beside this exe)\n"
                L"  --run-seconds N   stop the plug-in after N seconds (default: wait for\n"
                L"                    Ctrl+C or the event Local\\DockelHostStop_<pid>)\n"
                L"The plug-in also stops by itself once its last client session has ended: at\n"
                L"once when no storage is open, else after the vault's \"Autolock\" minutes\n"
                L"(5 when unset); a new session before then cancels the stop. The host then\n"
                L"exits 0. Its log (varnctl status names the file) ends with \"Stopping\".\n"
                L"Exit status: 0 clean run, 2 bad command line, 3 plug-in not found, 4 export\n"
                L"missing, 5 initialize failed (e.g. the namespace is not registered), 6 main\n"
                L"failed, 7 no plug-in object, 8 the plug-in broke the host contract; a crash\n"
                L"ends the host with the exception code.\n");
}

std::wstring DefaultPluginPath() {
  wchar_t path[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring result(path, length);
  result.resize(result.find_last_of(L'\\') + 1);
  return result + L"VarnApiPlugin_32.dll";
}

// A plug-in that crashes the host must show as a failed run: Wine's debugger would
// otherwise end the process with exit code 0. The process ends with the exception code.
//
// The filter runs on the faulting thread, whose stack may be all but used up (a stack
// overflow leaves it a few kilobytes, which a formatted print alone exceeds: the report
// would fault again and the process would hang). So the filter formats nothing: it hands
// the code to the reporting thread, started before the plug-in is loaded with a stack of
// its own, which writes the report and ends the process.
constexpr DWORD kReporterStackBytes = 64 * 1024;
// How long a faulting thread waits for the reporter before it ends the process itself.
constexpr DWORD kReportWaitMs = 5000;

LONG volatile g_crashCode = 0;  // the first unhandled exception's code; 0 while none
HANDLE g_crashRaised = nullptr;  // set once g_crashCode holds a code
HANDLE g_reporter = nullptr;

// "dockel_host: unhandled exception 0x" and eight hex digits, without the C runtime (its
// stream lock may be held by the thread that faulted).
DWORD WINAPI ReportCrash(void*) {
  WaitForSingleObject(g_crashRaised, INFINITE);
  const DWORD code = static_cast<DWORD>(g_crashCode);
  char line[] = "dockel_host: unhandled exception 0x00000000\n";
  char* digits = line + sizeof(line) - 10;
  for (int i = 0; i < 8; ++i) digits[i] = "0123456789ABCDEF"[(code >> (28 - 4 * i)) & 0xF];
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, sizeof(line) - 1, &written, nullptr);
  TerminateProcess(GetCurrentProcess(), code);
  return 0;
}

// Starts the reporting thread; without it a crash still ends the process, unreported.
void StartCrashReporter() {
  g_crashRaised = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_crashRaised == nullptr) return;
  g_reporter = CreateThread(nullptr, kReporterStackBytes, &ReportCrash, nullptr,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
}

LONG WINAPI EndOnUnhandledException(EXCEPTION_POINTERS* exception) {
  DWORD code = exception->ExceptionRecord->ExceptionCode;
  if (code == 0) code = 1;
  if (InterlockedCompareExchange(&g_crashCode, static_cast<LONG>(code), 0) == 0 &&
      g_crashRaised != nullptr) {
    SetEvent(g_crashRaised);
  }
  if (g_reporter != nullptr) WaitForSingleObject(g_reporter, kReportWaitMs);
  TerminateProcess(GetCurrentProcess(), code);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  StartCrashReporter();
  SetUnhandledExceptionFilter(&EndOnUnhandledException);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  std::wstring pluginPath = DefaultPluginPath();
  DWORD runMilliseconds = INFINITE;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--help" || arg == L"-h") {
      PrintUsage();
      return Exit(ExitCode::kClean);
    }
    if (arg == L"--version") {
      std::fputs("dockel_host " VARN_VERSION_TEXT "\n", stdout);
      return Exit(ExitCode::kClean);
    }
    if (i + 1 >= argc) {
      PrintUsage();
      return Exit(ExitCode::kUsage);
    }
    if (arg == L"--namespace") {
      g_host.ns = argv[++i];
    } else if (arg == L"--plugin") {
      pluginPath = argv[++i];
    } else if (arg == L"--run-seconds") {
      wchar_t* end = nullptr;
      unsigned long seconds = std::wcstoul(argv[++i], &end, 10);
      if (end == nullptr || *end != L'\0' || seconds > 86400) {
        PrintUsage();
        return Exit(ExitCode::kUsage);
      }
      runMilliseconds = static_cast<DWORD>(seconds * 1000);
    } else {
      PrintUsage();
      return Exit(ExitCode::kUsage);
    }
  }

  const std::wstring eventName = L"Local\\DockelHostStop_" + std::to_wstring(GetCurrentProcessId());
  g_stopEvent.reset(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);

  // Declared before everything the plug-in hands out, so it is unloaded last.
  Qn::UniqueModule module(
      LoadLibraryExW(pluginPath.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH));
  if (!module) {
    std::fwprintf(stderr, L"dockel_host: plug-in not found: %ls (error %lu)\n", pluginPath.c_str(),
                  GetLastError());
    return Exit(ExitCode::kPluginNotFound);
  }
  auto create = reinterpret_cast<CreateContextFn>(
      reinterpret_cast<void*>(GetProcAddress(module.get(), "_DockelPluginCreateContext@8")));
  if (create == nullptr) {
    std::fwprintf(stderr, L"dockel_host: export _DockelPluginCreateContext@8 missing\n");
    return Exit(ExitCode::kExportMissing);
  }

  uint32_t record[7] = {};
  create(record, sizeof(record));
  void* plugin = reinterpret_cast<void*>(record[0]);
  auto initialize = reinterpret_cast<InitializeFn>(record[1]);
  auto mainEntry = reinterpret_cast<MainFn>(record[2]);
  auto stop = reinterpret_cast<StopFn>(record[3]);
  auto uninitialize = reinterpret_cast<UninitializeFn>(record[4]);
  auto destroy = reinterpret_cast<DestroyFn>(record[5]);
  if (plugin == nullptr) {
    std::fwprintf(stderr, L"dockel_host: the plug-in could not create its object\n");
    destroy(nullptr);
    return Exit(ExitCode::kNoPluginObject);
  }

  HostCallbacks callbacks;
  callbacks.hostContext = &g_host;
  callbacks.getNamespace = &HostGetNamespace;
  callbacks.freeString = &HostFreeString;

  std::wprintf(L"dockel_host: namespace \"%ls\", plug-in %ls, stop event %ls\n", g_host.ns.c_str(),
               pluginPath.c_str(), eventName.c_str());
  const uint32_t initResult = initialize(plugin, &callbacks);
  std::wprintf(L"dockel_host: initialize -> %u\n", initResult);
  std::fflush(stdout);
  ExitCode exitCode = ExitCode::kClean;
  if (initResult != 0) {
    exitCode = ExitCode::kInitializeFailed;
  } else {
    MainThreadArgs args{mainEntry, plugin, 0};
    Qn::UniqueHandle thread(CreateThread(nullptr, 0, &RunPluginMain, &args, 0, nullptr));
    if (!thread) {
      exitCode = ExitCode::kMainFailed;
    } else {
      std::wprintf(L"dockel_host: main running\n");
      std::fflush(stdout);
      HANDLE waits[2] = {thread.get(), g_stopEvent.get()};
      DWORD woke = WaitForMultipleObjects(2, waits, FALSE, runMilliseconds);
      if (woke == WAIT_OBJECT_0) {
        std::wprintf(L"dockel_host: main returned by itself\n");
      } else {
        std::wprintf(L"dockel_host: stop\n");
        stop(plugin);
      }
      WaitForSingleObject(thread.get(), INFINITE);
      thread.reset();
      std::wprintf(L"dockel_host: main -> %d\n", args.result);
      if (args.result != 0) exitCode = ExitCode::kMainFailed;
    }
  }
  uninitialize(plugin, 0);
  std::wprintf(L"dockel_host: uninitialize\n");
  destroy(plugin);
  std::wprintf(L"dockel_host: destroy\n");
  std::fflush(stdout);
  module.reset();
  if (exitCode == ExitCode::kClean && g_host.contractBroken) {
    exitCode = ExitCode::kHostContractBroken;
  }
  return Exit(exitCode);
}
