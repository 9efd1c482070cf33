// IPC benchmark: round trips per second of varnctl's client call (VarnctlClient::Request)
// against the running plug-in and against a bare echo server on the same stand-in IPC
// library, measured in the same run with 1 and with 8 concurrent client processes.
// The plug-in is asked request 999 (no handler, no vault call): the message goes through
// the whole serving path - sender admission (user, process image, install-path
// registry read), JSON parsing and dispatch - and is answered with status 3.
// Then the round-trip time of one client thread of the driver, median and 99th
// percentile, plug-in against echo. Last, contention: round trips per second of 200
// client threads of one process over those of 16 threads, same run, against the echo
// server (16 instances) and against the plug-in (request 1245 on a session the driver
// created: the session look-up and its answer 8, no storage open, no vault call), each
// with the longest wait of any one client for its answer. Every figure is one row of bench_report (standard output);
// notes go to standard error.
//
//   ipc_bench [--seconds S] [--rounds R] [--contention-only]
//
// One exe plays every role, chosen by its first argument:
//   ipc_bench host NS PLUGIN      loads the plug-in DLL and drives it as the host does
//   ipc_bench echo NS CHANNEL     serves CHANNEL, answering every message with its body
//   ipc_bench client NS CHANNEL ID MS GO
//                                 waits for event GO, then requests for MS ms; exit code
//                                 = round trips completed (negative on failure)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_resource.h"
#include "bench/common/bench_report.h"
#include "logging/call_guarded.h"
#include "plugin/dockel_plugin.h"
#include "product/qn_orb_ipc_32.h"
#include "service/ipc_ids.h"
#include "service/varn_api_error.h"
#include "tests/support/plugin_client.h"
#include "tests/support/scoped_test_key.h"
#include "tools/varnctl/varnctl_client.h"

namespace {

using Qn::UniqueHandle;

// The body of every measured request: one text argument, valid JSON.
constexpr char kBenchBody[] = R"({"1":"bench"})";
// The contention request to the plug-in: OnIsLocked (1245) on a live session, answered 8
// (no storage open) after the session look-up, without a vault call or a log line (a
// session id that does not exist would be logged on every request and measure the log).
constexpr uint32_t kIsLocked = Qn::Varn::Ipc::RequestId::kIsLocked;
constexpr uint32_t kStorageNotOpenStatus = QnVarnApiError_StorageNotOpen;
constexpr char kSessionId[] = "IpcBenchSession";
constexpr char kSessionBody[] = R"({"1":"IpcBenchSession"})";
// The echo server's status, and the plug-in's for 999 (no handler).
constexpr uint32_t kEchoStatus = 0;
constexpr uint32_t kNoHandlerStatus = QnVarnApiError_BadRequest;
constexpr uint32_t kNoHandlerId = 999;

std::wstring StopEventName(DWORD pid) { return L"Local\\IpcBenchStop_" + std::to_wstring(pid); }

// ---- host role ----------------------------------------------------------------------

std::wstring g_hostNamespace;
const wchar_t* __stdcall HostGetNamespace(void*) { return g_hostNamespace.c_str(); }
void __stdcall HostFreeString(const wchar_t*) {}

int Host(const std::wstring& ns, const std::wstring& pluginPath) {
  g_hostNamespace = ns;
  UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, StopEventName(GetCurrentProcessId()).c_str()));
  HMODULE module = LoadLibraryW(pluginPath.c_str());
  if (module == nullptr) return 10;
  using CreateFn = void*(__stdcall*)(void*, uint32_t);
  auto create = reinterpret_cast<CreateFn>(GetProcAddress(module, "_DockelPluginCreateContext@8"));
  if (create == nullptr) return 11;
  QnDockelPluginContext context = {};
  create(&context, sizeof(context));
  if (context.plugin == nullptr) return 12;
  QnDockelHostCallbacks callbacks = {};
  callbacks.getNamespace = &HostGetNamespace;
  callbacks.freeString = &HostFreeString;
  if (context.initialize(context.plugin, &callbacks) != 0) return 13;
  // The plug-in's main runs its scheduled work (a session is created there), on a thread
  // of its own as the host runs it, until stop.
  std::thread main([&] { context.main(context.plugin, 0); });
  WaitForSingleObject(stop.get(), INFINITE);
  context.stop(context.plugin);
  main.join();
  context.uninitialize(context.plugin, 0);
  context.destroy(context.plugin);
  return 0;
}

// ---- echo role ----------------------------------------------------------------------

uint32_t __stdcall Echo(uint32_t, const void* body, uint32_t size, void* message, void*) {
  if (body != nullptr && size != 0) QnIPC_MessageSetResponse(message, body, size);
  return 0;
}

int EchoServer(const std::wstring& ns, const std::wstring& channel) {
  UniqueHandle stop(CreateEventW(nullptr, TRUE, FALSE, StopEventName(GetCurrentProcessId()).c_str()));
  uint32_t server = 0;
  if (QnIPC_RunServer(&server, ns.c_str(), channel.c_str(), 16, &Echo, nullptr, 0) != 0) return 10;
  WaitForSingleObject(stop.get(), INFINITE);
  QnIPC_StopServer(server);
  return 0;
}

// ---- client role --------------------------------------------------------------------

int Client(const std::wstring& ns, const std::wstring& channel, uint32_t id, DWORD milliseconds, const std::wstring& goName) {
  VarnctlClient client(ns, channel);
  UniqueHandle go(OpenEventW(SYNCHRONIZE, FALSE, goName.c_str()));
  UniqueHandle ready(OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, (goName + L"_Ready").c_str()));
  if (!go || !ready) return -1;
  ReleaseSemaphore(ready.get(), 1, nullptr);
  if (WaitForSingleObject(go.get(), 60000) != WAIT_OBJECT_0) return -1;
  const ULONGLONG end = GetTickCount64() + milliseconds;
  int count = 0;
  uint32_t status = 0;
  std::string response;
  while (GetTickCount64() < end) {
    if (client.Request(id, kBenchBody, 5000, status, response) != 0) return -2;
    ++count;
  }
  return count;
}

// ---- driver -------------------------------------------------------------------------

struct Process {
  UniqueHandle handle;
  DWORD id = 0;
};

Process Start(const std::wstring& arguments) {
  Process process;
  std::wstring line = L"\"" + ExePath() + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &info)) {
    CloseHandle(info.hThread);
    process.handle.reset(info.hProcess);
    process.id = info.dwProcessId;
  }
  return process;
}

void StopServerProcess(Process& process) {
  UniqueHandle stop(OpenEventW(EVENT_MODIFY_STATE, FALSE, StopEventName(process.id).c_str()));
  if (stop) SetEvent(stop.get());
  WaitForSingleObject(process.handle.get(), 30000);
}

// Waits until the server answers request `id` and checks the status it gives.
bool ServerAnswers(const std::wstring& ns, const std::wstring& channel, uint32_t expectedStatus,
                   uint32_t id = kNoHandlerId, const char* body = kBenchBody) {
  VarnctlClient client(ns, channel);
  for (int attempt = 0; attempt < 200; ++attempt) {
    uint32_t status = 0;
    std::string response;
    if (client.Request(id, body, 2000, status, response) == 0) {
      return status == expectedStatus;
    }
    Sleep(100);
  }
  return false;
}

// Round trips per second of `clients` concurrent client processes, or -1.
double Measure(const std::wstring& ns, const std::wstring& channel, int clients, DWORD ms) {
  static int run = 0;
  const std::wstring goName =
      L"Local\\IpcBenchGo_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(++run);
  UniqueHandle go(CreateEventW(nullptr, TRUE, FALSE, goName.c_str()));
  UniqueHandle ready(CreateSemaphoreW(nullptr, 0, clients, (goName + L"_Ready").c_str()));
  std::vector<Process> children;
  for (int i = 0; i < clients; ++i) {
    children.push_back(Start(L"client " + ns + L" " + channel + L" 999 " +
                             std::to_wstring(ms) + L" " + goName));
  }
  // Every client is waiting for the start signal: process start-up is not measured.
  for (int i = 0; i < clients; ++i) {
    if (WaitForSingleObject(ready.get(), 60000) != WAIT_OBJECT_0) return -1;
  }
  SetEvent(go.get());
  long long total = 0;
  for (auto& child : children) {
    if (WaitForSingleObject(child.handle.get(), ms + 60000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(child.handle.get(), &code);
    if (static_cast<int>(code) < 0) return -1;
    total += static_cast<int>(code);
  }
  return static_cast<double>(total) * 1000.0 / ms;
}

// Client threads of this process against one server, each requesting in a loop.
struct Contention {
  double perSecond = 0;
  uint64_t failures = 0;     // requests that did not get their answer (any result but 0)
  DWORD p99Ms = 0;           // 99th percentile of the round-trip times
  DWORD maxMs = 0;           // the longest any client waited, answered or not
};

// The server of a contention row and the request it is asked.
struct ContentionTarget {
  const char* label;
  std::wstring channel;
  uint32_t id;
  const char* body;
  uint32_t status;  // what the server answers; any other counts as a failed request
};

Contention MeasureThreads(const std::wstring& ns, const ContentionTarget& target, int threads,
                          DWORD ms) {
  std::atomic<bool> go{false};
  std::atomic<int> readyCount{0};
  std::vector<std::vector<DWORD>> latencies(threads);
  std::vector<uint64_t> failures(threads, 0);
  std::vector<DWORD> longest(threads, 0);
  std::vector<uint64_t> answeredInWindow(threads, 0);
  std::vector<std::thread> pool;
  std::atomic<ULONGLONG> end{0};
  for (int i = 0; i < threads; ++i) {
    pool.emplace_back([&, i] {
      VarnctlClient client(ns, target.channel);
      uint32_t status = 0;
      std::string response;
      ++readyCount;
      while (!go.load()) Sleep(1);
      const ULONGLONG stopAt = end.load();
      while (GetTickCount64() < stopAt) {
        const ULONGLONG start = GetTickCount64();
        const bool answered = client.Request(target.id, target.body, 5000, status, response) == 0 &&
                              status == target.status;
        const DWORD took = static_cast<DWORD>(GetTickCount64() - start);
        longest[i] = std::max(longest[i], took);
        if (!answered) {
          ++failures[i];
        } else {
          latencies[i].push_back(took);
          if (start + took < stopAt) ++answeredInWindow[i];
        }
      }
    });
  }
  while (readyCount.load() < threads) Sleep(1);
  const ULONGLONG start = GetTickCount64();
  end = start + ms;
  go = true;
  for (auto& thread : pool) thread.join();
  Contention result;
  std::vector<DWORD> all;
  uint64_t answered = 0;
  for (int i = 0; i < threads; ++i) {
    all.insert(all.end(), latencies[i].begin(), latencies[i].end());
    answered += answeredInWindow[i];
    result.failures += failures[i];
    result.maxMs = std::max(result.maxMs, longest[i]);
  }
  // The answers that arrived within the window, over the window: what comes after it is
  // the drain of the requests in flight and the end of the threads, which cost the
  // benchmark (about 0.1 s for 200 threads under Wine), not the server.
  result.perSecond = static_cast<double>(answered) * 1000.0 / static_cast<double>(ms);
  if (!all.empty()) {
    std::sort(all.begin(), all.end());
    result.p99Ms = all[all.size() * 99 / 100];
  }
  return result;
}

// 200 threads against 16 in each round, alternating the order. Ratio target: >= 1.0
// (more clients than instances must not lose throughput) with no failed request. A
// second row gives the longest wait of any one client at 200 threads against that at
// 16, over all rounds (no target: it shows how fair the admission is).
bool ContentionRatio(const std::wstring& ns, const ContentionTarget& target, DWORD seconds,
                     int rounds) {
  constexpr int kFew = 16;
  constexpr int kMany = 200;
  std::vector<double> ratios;
  double few = 0;
  double many = 0;
  uint64_t failures = 0;
  DWORD p99Few = 0;
  DWORD p99Many = 0;
  DWORD maxFew = 0;
  DWORD maxMany = 0;
  // Untimed: the server grows its listening instances to what a crowd needs once, as in
  // use, and no round pays for that.
  MeasureThreads(ns, target, kMany, 500);
  for (int round = 0; round < rounds; ++round) {
    const bool fewFirst = round % 2 == 0;
    Contention a = MeasureThreads(ns, target, fewFirst ? kFew : kMany, seconds * 1000);
    Contention b = MeasureThreads(ns, target, fewFirst ? kMany : kFew, seconds * 1000);
    const Contention& roundFew = fewFirst ? a : b;
    const Contention& roundMany = fewFirst ? b : a;
    failures += roundFew.failures + roundMany.failures;
    maxFew = std::max(maxFew, roundFew.maxMs);
    maxMany = std::max(maxMany, roundMany.maxMs);
    if (roundFew.perSecond <= 0) continue;
    few += roundFew.perSecond;
    many += roundMany.perSecond;
    p99Few = std::max(p99Few, roundFew.p99Ms);
    p99Many = std::max(p99Many, roundMany.p99Ms);
    ratios.push_back(roundMany.perSecond / roundFew.perSecond);
  }
  if (ratios.empty()) return false;
  few /= static_cast<double>(ratios.size());
  many /= static_cast<double>(ratios.size());
  std::sort(ratios.begin(), ratios.end());
  const double ratio = ratios[ratios.size() / 2];
  std::fprintf(stderr, "ipc_bench: %s threads=%d: p99 %lu ms, max %lu ms; threads=%d: p99 %lu ms,"
               " max %lu ms; per-round ratios %.2f..%.2f; failed requests=%llu\n",
               target.label, kFew, static_cast<unsigned long>(p99Few),
               static_cast<unsigned long>(maxFew), kMany, static_cast<unsigned long>(p99Many),
               static_cast<unsigned long>(maxMany), ratios.front(), ratios.back(),
               static_cast<unsigned long long>(failures));
  // A failed request fails the figure whatever the ratio.
  const std::string name = Bench::Format("IPC contention, %d client threads / %d (%s)", kMany, kFew,
                                         target.label);
  if (failures != 0) {
    Bench::PrintFailedRow(name + Bench::Format(", %llu failed requests",
                                               static_cast<unsigned long long>(failures)),
                          Bench::AtLeast(1.0));
  } else {
    Bench::PrintRow(name, Bench::Format("%.0f/s", many), Bench::Format("%.0f/s", few), ratio,
                    Bench::AtLeast(1.0));
  }
  Bench::PrintRow(Bench::Format("IPC contention, longest wait of a client, %d threads / %d (%s)",
                                kMany, kFew, target.label),
                  Bench::Format("%lu ms", static_cast<unsigned long>(maxMany)),
                  Bench::Format("%lu ms", static_cast<unsigned long>(maxFew)),
                  static_cast<double>(maxMany) / std::max<DWORD>(maxFew, 1), Bench::NoTarget());
  return failures == 0;
}

// Round-trip times in milliseconds of one client thread of this process, one request
// after the other for `ms`.
std::vector<double> MeasureLatencies(const std::wstring& ns, const std::wstring& channel, DWORD ms) {
  VarnctlClient client(ns, channel);
  uint32_t status = 0;
  std::string response;
  std::vector<double> samples;
  const double end = Bench::Seconds() + ms / 1000.0;
  for (double now = Bench::Seconds(); now < end;) {
    if (client.Request(999, kBenchBody, 5000, status, response) != 0) return {};
    const double after = Bench::Seconds();
    samples.push_back((after - now) * 1000.0);
    now = after;
  }
  return samples;
}

// Median and 99th percentile of the plug-in's round-trip times against the echo
// server's, one client, both alternating in every round; the ratios are the medians of
// the per-round ratios. Target: at most 1.2 at the 99th percentile.
bool LatencyRatios(const std::wstring& ns, const std::wstring& pluginChannel,
                   const std::wstring& echoChannel, DWORD seconds, int rounds) {
  struct Figure {
    const char* name;
    double fraction;
    Bench::Target target;
    std::vector<double> plugin, bare, ratios;
  };
  Figure figures[] = {
      {"request latency, median (plug-in / bare echo)", 0.5, Bench::NoTarget(), {}, {}, {}},
      {"request latency, 99th percentile (plug-in / bare echo)", 0.99, Bench::AtMost(1.2), {}, {}, {}},
  };
  for (int round = 0; round < rounds; ++round) {
    const bool pluginFirst = round % 2 == 0;
    const auto a = MeasureLatencies(ns, pluginFirst ? pluginChannel : echoChannel, seconds * 1000);
    const auto b = MeasureLatencies(ns, pluginFirst ? echoChannel : pluginChannel, seconds * 1000);
    if (a.empty() || b.empty()) continue;
    const auto& plugin = pluginFirst ? a : b;
    const auto& bare = pluginFirst ? b : a;
    for (Figure& figure : figures) {
      const double p = Bench::Percentile(plugin, figure.fraction);
      const double e = Bench::Percentile(bare, figure.fraction);
      figure.plugin.push_back(p);
      figure.bare.push_back(e);
      figure.ratios.push_back(p / e);
    }
  }
  bool ok = true;
  for (const Figure& figure : figures) {
    if (figure.ratios.empty()) {
      Bench::PrintFailedRow(figure.name, figure.target);
      ok = false;
      continue;
    }
    Bench::PrintRow(figure.name, Bench::Format("%.3f ms", Bench::Median(figure.plugin)),
                    Bench::Format("%.3f ms", Bench::Median(figure.bare)),
                    Bench::Median(figure.ratios), figure.target);
  }
  return ok;
}

int Driver(DWORD seconds, int rounds, bool contentionOnly) {
  const std::wstring ns = L"IpcBench_" + std::to_wstring(GetCurrentProcessId());
  // The install path that admits the clients and the delay-load key through which the
  // plug-in finds the stand-ins beside this exe; removed at the end.
  ScopedTestKey keys(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + ns, KEY_WOW64_32KEY);
  keys.SetString(L"Ambrel", L"InstallPath", ExeDirectory());
  RegisterStandins(keys, ExeDirectory());
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring pluginChannel = L"QnVarnApi_" + std::to_wstring(session);
  const std::wstring echoChannel = L"IpcBenchEcho";

  Process host = Start(L"host " + ns + L" \"" + ExeDirectory() + L"\\VarnApiPlugin_32.dll\"");
  Process echo = Start(L"echo " + ns + L" " + echoChannel);
  // The plug-in must admit the clients (status 3: no handler for 999, not 6: refused),
  // or the measurement would skip the parsing and dispatch path.
  if (!ServerAnswers(ns, pluginChannel, kNoHandlerStatus) ||
      !ServerAnswers(ns, echoChannel, kEchoStatus)) {
    std::fputs("ipc_bench: servers did not come up or the plug-in refused the client\n", stderr);
    return 1;
  }
  std::fprintf(stderr, "ipc_bench: %lu s per measurement, %d rounds, plug-in request 999\n",
               static_cast<unsigned long>(seconds), rounds);
  // One untimed pass over both servers, so neither side pays for first-use costs.
  Measure(ns, pluginChannel, 1, 1000);
  Measure(ns, echoChannel, 1, 1000);
  bool ok = true;
  struct Throughput {
    int clients;
    Bench::Target target;
  };
  for (const Throughput& figure : {Throughput{1, Bench::AtLeast(0.97)}, Throughput{8, Bench::AtLeast(0.95)}}) {
    if (contentionOnly) break;
    const std::string name =
        Bench::Format("IPC round trips, %d client process%s (plug-in / bare echo)", figure.clients,
                      figure.clients == 1 ? "" : "es");
    double plugin = 0;
    double bare = 0;
    std::vector<double> ratios;
    for (int round = 0; round < rounds; ++round) {
      // Alternate the order so drift in the machine's load hits both sides alike.
      const bool pluginFirst = round % 2 == 0;
      const DWORD ms = seconds * 1000;
      const double a = Measure(ns, pluginFirst ? pluginChannel : echoChannel, figure.clients, ms);
      const double b = Measure(ns, pluginFirst ? echoChannel : pluginChannel, figure.clients, ms);
      if (a <= 0 || b <= 0) {
        ok = false;
        continue;
      }
      const double roundPlugin = pluginFirst ? a : b;
      const double roundBare = pluginFirst ? b : a;
      plugin += roundPlugin;
      bare += roundBare;
      ratios.push_back(roundPlugin / roundBare);
    }
    if (ratios.empty()) {
      Bench::PrintFailedRow(name, figure.target);
      continue;
    }
    plugin /= static_cast<double>(ratios.size());
    bare /= static_cast<double>(ratios.size());
    // The median of the per-round ratios: one round disturbed by other work on the
    // machine does not move it.
    std::fprintf(stderr, "ipc_bench: clients=%d per-round ratios %.2f..%.2f\n", figure.clients,
                 *std::min_element(ratios.begin(), ratios.end()),
                 *std::max_element(ratios.begin(), ratios.end()));
    Bench::PrintRow(name, Bench::Format("%.0f/s", plugin), Bench::Format("%.0f/s", bare),
                    Bench::Median(ratios), figure.target);
  }
  if (!contentionOnly && !LatencyRatios(ns, pluginChannel, echoChannel, seconds, rounds)) ok = false;
  // The session of the plug-in's contention row: created as a client creates one (980,
  // confirmed by 989 to this channel), alive until the end.
  TestSupport::PluginClient sessionOwner(ns, pluginChannel, L"IpcBenchSessionOwner");
  if (!sessionOwner.CreateSession(kSessionId) ||
      !ServerAnswers(ns, pluginChannel, kStorageNotOpenStatus, kIsLocked, kSessionBody)) {
    std::fputs("ipc_bench: the plug-in did not create the session of the contention row\n", stderr);
    ok = false;
  }
  const ContentionTarget contended[] = {
      {"bare echo, 16 instances", echoChannel, kNoHandlerId, kBenchBody, kEchoStatus},
      {"plug-in, request 1245 on a session", pluginChannel, kIsLocked, kSessionBody,
       kStorageNotOpenStatus},
  };
  for (const ContentionTarget& target : contended) {
    if (!ContentionRatio(ns, target, seconds, rounds)) ok = false;
  }
  StopServerProcess(host);
  StopServerProcess(echo);
  return ok ? 0 : 1;
}

int Run(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"host" && argc == 4) return Host(argv[2], argv[3]);
  if (mode == L"echo" && argc == 4) return EchoServer(argv[2], argv[3]);
  if (mode == L"client" && argc == 7) {
    return Client(argv[2], argv[3], static_cast<uint32_t>(_wtoi(argv[4])),
                  static_cast<DWORD>(_wtoi(argv[5])), argv[6]);
  }
  DWORD seconds = 2;
  int rounds = 7;
  bool contentionOnly = false;
  for (int i = 1; i < argc; ++i) {
    if (std::wcscmp(argv[i], L"--contention-only") == 0) {
      contentionOnly = true;
    } else if (std::wcscmp(argv[i], L"--seconds") == 0 && i + 1 < argc) {
      seconds = static_cast<DWORD>(std::max(1, _wtoi(argv[++i])));
    } else if (std::wcscmp(argv[i], L"--rounds") == 0 && i + 1 < argc) {
      rounds = std::max(1, _wtoi(argv[++i]));
    }
  }
  return Driver(seconds, rounds, contentionOnly);
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return Qn::CallGuarded(1, [&] { return Run(argc, argv); }); }
