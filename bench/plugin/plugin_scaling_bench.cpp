// Plug-in scaling benchmark: how the cost of a request grows with the session table and
// with the storage, each as a ratio to the smallest size, measured in the same run.
//
// Everything runs in this process against VarnApiPlugin objects, one per size, so that
// the sizes can alternate within every round (the median of the per-round ratios is
// printed). Requests are handed to the plug-in's dispatcher directly: what is measured
// is the plug-in's own part of a request (routing, argument reading, locks, the session
// look-up, the vault call), without the transport and the sender admission, which do not
// depend on either size and are measured by ipc_bench.
//
// Sessions (1, 100, 10,000): entered with AddSession, as a validated 980 would enter
// them. Driving 980 over IPC would need a 989 round trip to a channel of the benchmark
// for every one of 10,000 sessions (about 1 ms each, with the validation's retry pauses
// on any hiccup) and would measure the transport, not the table. The request is 1245
// (IsLocked): session look-up and the storage lock, no vault call, no log line.
//
// Entries (10, 1,000, 10,000): each plug-in is initialised in a namespace of its own and
// creates its storage through request 1062; the entries are imported into that open
// storage in one vault call. The look-ups are 1231 (GetEntry) and 1702 (GetEntriesByUrl)
// through the dispatcher; where the plug-in has no handler for them yet (status 3), the
// vault library's QnVarn_GetEntry / QnVarn_GetEntriesByUrl are timed instead and the row
// says so. The vault finds an entry by an index of ids and a URL's entries by an index of
// domains, so both whole requests must stay within 1.5 times their cost at 10 entries; the
// plug-in's part must stay flat, shown by the request over the same vault call alone,
// timed in the same round, staying near 1 at every size. Add-entry (1232, the added entry
// deleted again untimed) and get-entry-list (1230) on the same storages grow with the
// storage by nature (the add writes the whole sealed storage, the list carries every
// entry); their rows show by how much, and the add is also timed against its floor: the
// same seal (AES-256-GCM under a key imported for the call, as the vault does) and atomic
// write (a new file beside, flushed, moved over) of a buffer of the storage file's size,
// in the same round, at most 3 times that.
//
// Open-storage (1061) on a storage made with the vault's default key derivation is timed
// against PBKDF2-SHA256 with the same count alone (read from the storage file's header).
//
// Closing the storage (1070) with 1, 100 and 1,000 live sessions (their channel served
// here, so every notification is a round trip), and a 980 from a client whose channel
// is gone (the plug-in's main runs on a thread for the proof's retries): another client
// asks 1245 meanwhile, and its longest request is compared with its longest over a quiet
// window of the same length. A client that is slow, gone or many must not make another
// wait. The same for a close with 8 sessions of a client that hangs and a pop-up with
// such a neighbour, against the 99th percentile of the other client's requests alone.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_resource.h"
#include "bench/common/bench_report.h"
#include "logging/call_guarded.h"
#include "logging/logging_configuration.h"
#include "platform/encoding.h"
#include "platform/known_folder.h"
#include "plugin/varn_api_plugin.h"
#include "product/qn_orb_ipc_32.h"
#include "scheduler/func_task.h"
#include "service/ipc_channel.h"
#include "service/vault_text.h"
#include "tests/support/logging_test_support.h"
#include "tests/support/scoped_test_key.h"

using namespace Qn::Varn;

namespace {

constexpr int kRounds = 9;
constexpr double kSecondsPerMeasurement = 0.3;
constexpr int32_t kFastKeyDerivation = 1000;  // iterations of the benchmark's storages
const char kMasterPassword[] = "bench-master-password";

// The plug-in with the two seams the benchmark needs: sessions entered without the
// round trip, and the open storage's handle.
class BenchPlugin : public VarnApiPlugin {
 public:
  void EnterSession(const std::string& id, const std::wstring& channel = L"BenchClient") {
    AddSessionForTest(id, channel);
  }
  QnVarnStorageHandle storageHandle() const { return storageHandleForTest(); }
};

std::string RandomHex(uint32_t& state, int digits) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < digits; ++i) {
    state = state * 1664525u + 1013904223u;
    text += kHex[(state >> 28) & 0xF];
  }
  return text;
}

// Seconds per call of `call`, repeated for about kSecondsPerMeasurement.
double TimePerCall(const std::function<void(int)>& call) {
  int calls = 0;
  const double start = Bench::Seconds();
  double now = start;
  while (now - start < kSecondsPerMeasurement) {
    for (int i = 0; i < 64; ++i) call(calls++);
    now = Bench::Seconds();
  }
  return (now - start) / calls;
}

// Microseconds, or milliseconds from 10 ms on.
std::string Micro(double seconds) {
  constexpr double kMillisecondsFrom = 0.01;
  return seconds < kMillisecondsFrom ? Bench::Format("%.2f µs", seconds * 1e6)
                                     : Bench::Format("%.1f ms", seconds * 1e3);
}

// Seconds per call of `timedCall`, which times its own part and returns it (what it does
// besides, such as undoing a change, is left out); repeated for about
// kSecondsPerMeasurement, at least kMinimumCalls times, for calls of up to a second.
constexpr int kMinimumCalls = 3;
double TimeEach(const std::function<double()>& timedCall) {
  int calls = 0;
  double timed = 0;
  const double start = Bench::Seconds();
  while (calls < kMinimumCalls || Bench::Seconds() - start < kSecondsPerMeasurement) {
    timed += timedCall();
    ++calls;
  }
  return timed / calls;
}

double TimeOnce(const std::function<void()>& call) {
  const double start = Bench::Seconds();
  call();
  return Bench::Seconds() - start;
}

// Times `measure(size index)` for every size in each round, in an order that rotates
// from round to round; returns per size the per-round times.
std::vector<std::vector<double>> RunRounds(size_t sizes, const std::function<double(size_t)>& measure,
                                           int rounds = kRounds) {
  std::vector<std::vector<double>> times(sizes);
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < sizes; ++k) {
      const size_t index = (k + static_cast<size_t>(round)) % sizes;
      times[index].push_back(measure(index));
    }
  }
  return times;
}

// Rows for every size but the first: per-round ratio to the first size, median.
void PrintScalingRows(const std::string& what, const std::vector<int>& sizes, const char* unit,
                      const std::vector<std::vector<double>>& times, Bench::Target target) {
  for (size_t index = 1; index < sizes.size(); ++index) {
    std::vector<double> ratios;
    for (size_t round = 0; round < times[index].size(); ++round) {
      ratios.push_back(times[index][round] / times[0][round]);
    }
    Bench::PrintRow(Bench::Format("%s, %d / %d %s", what.c_str(), sizes[index], sizes[0], unit),
                    Micro(Bench::Median(times[index])), Micro(Bench::Median(times[0])),
                    Bench::Median(ratios), target);
  }
}

void SessionScaling() {
  const std::vector<int> sizes = {1, 100, 10000};
  std::vector<std::unique_ptr<BenchPlugin>> plugins;
  std::vector<std::vector<std::string>> ids(sizes.size());
  uint32_t state = 1;
  for (size_t index = 0; index < sizes.size(); ++index) {
    plugins.push_back(std::make_unique<BenchPlugin>());
    // Session ids as clients make them: 32 random hexadecimal digits.
    for (int i = 0; i < sizes[index]; ++i) {
      ids[index].push_back(RandomHex(state, 32));
      plugins[index]->EnterSession(ids[index].back());
    }
  }
  // The bodies are made before timing: one per session asked, cycling over at most 100.
  std::vector<std::vector<nlohmann::json>> bodies(sizes.size());
  for (size_t index = 0; index < sizes.size(); ++index) {
    const size_t step = std::max<size_t>(1, ids[index].size() / 100);
    for (size_t i = 0; i < ids[index].size(); i += step) bodies[index].push_back({{"1", ids[index][i]}});
  }
  const auto times = RunRounds(sizes.size(), [&](size_t index) {
    std::string response;
    return TimePerCall([&](int call) {
      const auto& body = bodies[index][static_cast<size_t>(call) % bodies[index].size()];
      plugins[index]->Dispatch(QnVarnApiError_Success, Ipc::kIsLocked, L"BenchClient", body, response);
    });
  });
  PrintScalingRows("request 1245 on a session table", sizes, "sessions", times, Bench::AtMost(1.2));
}

// One plug-in with an open storage of `count` entries in a namespace of its own.
struct EntryStorage {
  std::wstring ns;
  std::unique_ptr<ScopedTestKey> key;
  std::unique_ptr<BenchPlugin> plugin;
  QnDockelHostCallbacks callbacks{};
  std::string sessionId = "bench-session";
  std::string entryId;  // an entry in the middle of the storage
  std::string url;      // a URL whose host matches that entry only
};

const wchar_t* __stdcall HostNamespace(void* context) {
  return static_cast<EntryStorage*>(context)->ns.c_str();
}
void __stdcall HostFreeString(const wchar_t*) {}

// The master password as the benchmark's sessions (all-zero tokens) encode it.
std::string EncodedPassword() { return Qn::Base64Encode(kMasterPassword, sizeof kMasterPassword - 1); }

// Request 1062: a new, empty storage with `keyDerivation` iterations (0: the vault's own).
bool CreateStorage(EntryStorage& storage, int32_t keyDerivation) {
  const nlohmann::json body = {{"1", storage.sessionId}, {"2", keyDerivation}, {"3", EncodedPassword()}};
  std::string response;
  return storage.plugin->Dispatch(QnVarnApiError_Success, Ipc::kCreateStorage, L"BenchClient", body,
                                  response) == QnVarnApiError_Success;
}

bool Request(EntryStorage& storage, Ipc::Id id, const nlohmann::json& body, std::string& response) {
  return storage.plugin->Dispatch(QnVarnApiError_Success, id, L"BenchClient", body, response) ==
         QnVarnApiError_Success;
}

bool FillStorage(EntryStorage& storage, int count) {
  // A plain CSV import file: one vault write for the whole storage.
  const std::wstring folder = Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) + L"\\Quillon\\RB\\" + storage.ns;
  const std::wstring csvPath = folder + L"\\entries.csv";
  std::string csv = "title,url,username,password,notes\r\n";
  for (int i = 0; i < count; ++i) {
    csv += Bench::Format("Site %d,https://login.site%d.example/path,user%d,secret-%d,\r\n", i, i, i, i);
  }
  {
    Qn::UniqueHandle file(CreateFileW(csvPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !WriteFile(file.get(), csv.data(), static_cast<DWORD>(csv.size()), &written, nullptr)) {
      return false;
    }
  }
  uint32_t imported = 0;
  const QnVarnResult code = QnVarn_ImportEntries(storage.plugin->storageHandle(),
                                                 Qn::Utf16ToUtf8(csvPath).c_str(), 1, 0, &imported);
  DeleteFileW(csvPath.c_str());
  if (code != 0 || static_cast<int>(imported) != count) return false;
  VaultText list;
  if (QnVarn_GetEntryList(storage.plugin->storageHandle(), list.put()) != 0) return false;
  const nlohmann::json entries = nlohmann::json::parse(list.view());
  const nlohmann::json& middle = entries.at(entries.size() / 2);
  storage.entryId = middle.at("id").get<std::string>();
  storage.url = middle.at("url").get<std::string>();
  return true;
}

bool OpenEntryStorage(EntryStorage& storage, int count, const std::wstring& stem = L"EntryBench") {
  storage.ns = stem + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(count);
  storage.key = std::make_unique<ScopedTestKey>(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + storage.ns,
                                                KEY_WOW64_32KEY);
  storage.key->SetString(L"Ambrel", L"InstallPath", ExeDirectory());
  storage.callbacks.hostContext = &storage;
  storage.callbacks.getNamespace = &HostNamespace;
  storage.callbacks.freeString = &HostFreeString;
  storage.plugin = std::make_unique<BenchPlugin>();
  storage.plugin->RefreshHostData(&storage.callbacks);
  if (storage.plugin->PluginInitialize() != QnDockelPluginApiError_Success) return false;
  storage.plugin->EnterSession(storage.sessionId);
  // The token is all zeros: the encoded password is its Base64 text.
  if (!CreateStorage(storage, kFastKeyDerivation)) return false;
  return FillStorage(storage, count);
}

void CloseEntryStorage(EntryStorage& storage) {
  if (!storage.plugin) return;
  storage.plugin->PluginUninitialize();
  storage.plugin.reset();
  LoggingTest::DeleteTree(Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) + L"\\Quillon\\RB\\" + storage.ns);
  LoggingTest::DeleteTree(QnOrbLogging::GetLogRootFolder(QnOrbLogging::ProcessKind::kElevated) +
                          L"\\Quillon\\RB\\" + storage.ns);
}

struct LookUp {
  const char* name;
  Ipc::Id id;
  // The vault call the request makes, on the open storage.
  std::function<QnVarnResult(QnVarnStorageHandle, const EntryStorage&, VaultText&)> library;
  std::string argument(const EntryStorage& storage) const {
    return id == Ipc::kGetEntry ? storage.entryId : storage.url;
  }
};

void ChangeAndListScaling(const std::vector<int>& sizes, std::vector<EntryStorage>& storages);

// A look-up at 10,000 entries against the same at 10: an index, not a scan.
constexpr Bench::Target kLookUpGrowth = Bench::AtMost(1.5);

void EntryScaling() {
  const std::vector<int> sizes = {10, 1000, 10000};
  std::vector<EntryStorage> storages(sizes.size());
  bool ready = true;
  for (size_t index = 0; index < sizes.size() && ready; ++index) ready = OpenEntryStorage(storages[index], sizes[index]);
  const LookUp lookUps[] = {
      {"entry look-up 1231", Ipc::kGetEntry,
       [](QnVarnStorageHandle handle, const EntryStorage& storage, VaultText& text) {
         return QnVarn_GetEntry(handle, storage.entryId.c_str(), text.put());
       }},
      {"URL look-up 1702", Ipc::kGetEntriesByUrl,
       [](QnVarnStorageHandle handle, const EntryStorage& storage, VaultText& text) {
         return QnVarn_GetEntriesByUrl(handle, storage.url.c_str(), text.put());
       }},
  };
  for (const LookUp& lookUp : lookUps) {
    if (!ready) {
      Bench::PrintFailedRow(Bench::Format("%s: the storages could not be made", lookUp.name), Bench::NoTarget());
      continue;
    }
    // Whether the plug-in routes the request yet: 3 is the dispatcher's answer for an id
    // without a handler.
    std::string response;
    const nlohmann::json probe = {{"1", storages[0].sessionId}, {"2", lookUp.argument(storages[0])}};
    const bool routed = storages[0].plugin->Dispatch(QnVarnApiError_Success, lookUp.id, L"BenchClient",
                                                     probe, response) == QnVarnApiError_Success;
    std::vector<std::vector<double>> library(sizes.size());
    const auto requests = RunRounds(sizes.size(), [&](size_t index) {
      const EntryStorage& storage = storages[index];
      const QnVarnStorageHandle handle = storage.plugin->storageHandle();
      library[index].push_back(TimePerCall([&](int) {
        VaultText text;
        lookUp.library(handle, storage, text);
      }));
      if (!routed) return library[index].back();
      const nlohmann::json body = {{"1", storage.sessionId}, {"2", lookUp.argument(storage)}};
      return TimePerCall([&](int) {
        std::string answer;
        storage.plugin->Dispatch(QnVarnApiError_Success, lookUp.id, L"BenchClient", body, answer);
      });
    });
    if (!routed) {
      PrintScalingRows(Bench::Format("%s (vault call only: no handler yet)", lookUp.name), sizes, "entries",
                       library, Bench::NoTarget());
      continue;
    }
    PrintScalingRows(Bench::Format("%s, whole request", lookUp.name), sizes, "entries", requests,
                     kLookUpGrowth);
    // The plug-in's part is far below the vault call's round-to-round spread, so a
    // difference of the two measures noise; the request over the vault call alone at
    // each size bounds it instead: near 1 at every size, it cannot grow with the storage.
    for (size_t index = 0; index < sizes.size(); ++index) {
      std::vector<double> ratios;
      for (size_t round = 0; round < requests[index].size(); ++round) {
        ratios.push_back(requests[index][round] / library[index][round]);
      }
      Bench::PrintRow(Bench::Format("%s at %d entries (request / vault call alone)", lookUp.name, sizes[index]),
                      Micro(Bench::Median(requests[index])), Micro(Bench::Median(library[index])),
                      Bench::Median(ratios), Bench::AtMost(1.2));
    }
  }
  if (ready) {
    ChangeAndListScaling(sizes, storages);
  } else {
    Bench::PrintFailedRow("add-entry 1232 and get-entry-list 1230: the storages could not be made",
                          Bench::NoTarget());
  }
  for (EntryStorage& storage : storages) CloseEntryStorage(storage);
}

// ---- closing with live sessions, a 980 from a gone channel -----------------------------

// Another client asking 1245 without pause on its own thread while `work` runs on this
// one. `longestWait` is the longest of its requests that overlapped the work; `quietWait`
// the longest over an equally long window without the work right after, the baseline:
// a maximum grows with the number of samples, so both windows must be as long.
struct Overlap {
  double work = 0;
  double longestWait = 0;
  double quietWait = 0;
};

// Request 1245 of `session` over the IPC library, as a client process would send it.
void AskOverIpc(const EntryStorage& storage, const nlohmann::json& body) {
  const std::string text = body.dump();
  uint32_t status = 0;
  void* response = nullptr;
  uint32_t size = 0;
  QnIPC_Request(storage.ns.c_str(), Ipc::BuildChannelName().c_str(), L"BenchOther", Ipc::kIsLocked, text.data(),
                static_cast<uint32_t>(text.size()), 30000, &status, &response, &size);
  QnIPC_FreeResponse(response);
}

// `overIpc`: the other client's requests go through the IPC library (transport and
// admission included) instead of straight to the dispatcher.
Overlap WithAnotherClient(EntryStorage& storage, const std::string& otherSession,
                          const std::function<void()>& work, bool overIpc = false) {
  std::atomic<int> phase{0};  // 0 warming up, 1 during the work, 2 quiet window, 3 done
  std::atomic<bool> warm{false};
  double longest[2] = {0, 0};
  std::thread other([&] {
    const nlohmann::json body = {{"1", otherSession}};
    std::string response;
    while (phase != 3) {
      const int started = phase;
      const double start = Bench::Seconds();
      if (overIpc) {
        AskOverIpc(storage, body);
      } else {
        storage.plugin->Dispatch(QnVarnApiError_Success, Ipc::kIsLocked, L"BenchOther", body, response);
      }
      const double wait = Bench::Seconds() - start;
      warm = true;
      // A request that ended during or after the work and began before its end waited in
      // it; the quiet window counts only requests begun in it.
      const int ended = phase;
      if (started <= 1 && ended >= 1) longest[0] = std::max(longest[0], wait);
      if (started == 2) longest[1] = std::max(longest[1], wait);
    }
  });
  while (!warm) Sleep(0);
  Overlap overlap;
  phase = 1;
  overlap.work = TimeOnce(work);
  phase = 2;
  const double quietEnd = Bench::Seconds() + overlap.work;
  while (Bench::Seconds() < quietEnd) Sleep(0);
  phase = 3;
  other.join();
  overlap.longestWait = longest[0];
  overlap.quietWait = longest[1];
  return overlap;
}

// Serves a channel of this process that answers every message with 0: live sessions'
// channel, so that every notification is a real round trip.
class LiveChannel {
 public:
  LiveChannel(const std::wstring& ns, const std::wstring& channel) {
    if (QnIPC_RunServer(&handle_, ns.c_str(), channel.c_str(), kInstances, &Answer, nullptr, 0) != QnIPC_Ok) {
      handle_ = 0;
    }
  }
  ~LiveChannel() {
    if (handle_ != 0) QnIPC_StopServer(handle_);
  }
  LiveChannel(const LiveChannel&) = delete;
  LiveChannel& operator=(const LiveChannel&) = delete;
  bool serving() const { return handle_ != 0; }

 private:
  static constexpr uint32_t kInstances = 16;
  static uint32_t __stdcall Answer(uint32_t, const void*, uint32_t, void*, void*) { return 0; }
  uint32_t handle_ = 0;
};

// The row of a longest wait against its quiet window, medians of per-round ratios.
void PrintWaitRow(const std::string& figure, const std::vector<Overlap>& overlaps, Bench::Target target) {
  std::vector<double> waits, quiet, ratios;
  for (const Overlap& overlap : overlaps) {
    waits.push_back(overlap.longestWait);
    quiet.push_back(overlap.quietWait);
    ratios.push_back(overlap.longestWait / std::max(overlap.quietWait, 1e-9));
  }
  Bench::PrintRow(figure, Micro(Bench::Median(waits)), Micro(Bench::Median(quiet)), Bench::Median(ratios),
                  target);
}

constexpr int kHeavyRounds = 5;
// The longest wait of another client while something else runs, against an equally
// long quiet window: a client that is slow, gone or many must never make another wait.
constexpr Bench::Target kOtherClientWait = Bench::AtMost(3.0);

// Request 1070 on storages with 1, 100 and 1,000 live sessions besides the closing one:
// each is told of the close over its channel. The close grows with the sessions by
// nature (one notification each), so its row has no target; another client's longest
// wait meanwhile must not grow with them.
void CloseScaling() {
  const std::vector<int> sizes = {1, 100, 1000};
  constexpr int kEntries = 10;
  const wchar_t kLiveChannel[] = L"BenchLive";
  std::vector<EntryStorage> storages(sizes.size());
  std::vector<std::unique_ptr<LiveChannel>> channels;
  bool ready = true;
  for (size_t index = 0; index < sizes.size() && ready; ++index) {
    EntryStorage& storage = storages[index];
    ready = OpenEntryStorage(storage, kEntries, L"CloseBench_" + std::to_wstring(sizes[index]));
    if (!ready) break;
    channels.push_back(std::make_unique<LiveChannel>(storage.ns, kLiveChannel));
    ready = channels.back()->serving();
    for (int i = 0; i < sizes[index]; ++i) storage.plugin->EnterSession(Bench::Format("live-%d", i), kLiveChannel);
  }
  if (!ready) {
    Bench::PrintFailedRow("close storage 1070 with live sessions: the storages could not be made", Bench::NoTarget());
    for (EntryStorage& storage : storages) CloseEntryStorage(storage);
    return;
  }
  std::vector<std::vector<Overlap>> overlaps(sizes.size());
  bool failed = false;
  const auto closes = RunRounds(sizes.size(), [&](size_t index) {
    EntryStorage& storage = storages[index];
    std::string response;
    const Overlap overlap = WithAnotherClient(storage, "live-0", [&] {
      failed |= !Request(storage, Ipc::kCloseStorage, {{"1", storage.sessionId}}, response);
    });
    failed |= !Request(storage, Ipc::kOpenStorage, {{"1", storage.sessionId}, {"2", EncodedPassword()}}, response);
    overlaps[index].push_back(overlap);
    return overlap.work;
  }, kHeavyRounds);
  if (failed) {
    Bench::PrintFailedRow("close storage 1070 with live sessions: a close or reopen failed", Bench::NoTarget());
  } else {
    PrintScalingRows("close storage 1070", sizes, "live sessions", closes, Bench::NoTarget());
    // Flat: the wait with many sessions against the larger of the wait with one (the
    // storage's own release, which holds it) and a quiet window as long (what the machine
    // alone does to a maximum over that many requests), per round.
    for (size_t index = 1; index < sizes.size(); ++index) {
      std::vector<double> waits, baselines, ratios;
      for (size_t round = 0; round < overlaps[index].size(); ++round) {
        const double baseline = std::max(overlaps[0][round].longestWait, overlaps[index][round].quietWait);
        waits.push_back(overlaps[index][round].longestWait);
        baselines.push_back(baseline);
        ratios.push_back(waits.back() / std::max(baseline, 1e-9));
      }
      Bench::PrintRow(Bench::Format("longest wait of another client during a close, %d live sessions / the larger "
                                    "of 1 live session and a quiet window as long",
                                    sizes[index]),
                      Micro(Bench::Median(waits)), Micro(Bench::Median(baselines)), Bench::Median(ratios),
                      kOtherClientWait);
    }
    for (size_t index = 0; index < sizes.size(); ++index) {
      for (const Overlap& overlap : overlaps[index]) {
        std::fprintf(stderr, "plugin_scaling_bench: close with %d live sessions: %.2f ms, another client's "
                     "longest wait %.2f ms, quiet %.2f ms\n", sizes[index], overlap.work * 1e3,
                     overlap.longestWait * 1e3, overlap.quietWait * 1e3);
      }
    }
  }
  channels.clear();
  for (EntryStorage& storage : storages) CloseEntryStorage(storage);
}

// Request 980 from a client whose channel is gone: the plug-in tries to prove the
// channel (989) until it gives up. The proof runs on the scheduler's thread, so the
// plug-in's main runs here; a task queued right after the request's runs once the
// proof has ended. Another client's longest wait meanwhile must not grow.
void GoneChannelSession() {
  EntryStorage storage;
  if (!OpenEntryStorage(storage, 10, L"GoneBench")) {
    Bench::PrintFailedRow("980 from a gone channel: the storage could not be made", kOtherClientWait);
    CloseEntryStorage(storage);
    return;
  }
  storage.plugin->EnterSession("other");
  std::thread pluginMain([&] { storage.plugin->PluginMain(); });
  std::vector<Overlap> overlaps;
  double validation = 0;
  constexpr int kGoneRounds = 2;  // each proof lasts its whole retry time
  bool failed = false;
  for (int round = 0; round < kGoneRounds && !failed; ++round) {
    Qn::UniqueHandle proofEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlaps.push_back(WithAnotherClient(storage, "other", [&] {
      std::string response;
      failed |= storage.plugin->Dispatch(QnVarnApiError_Success, Ipc::kCreateSession, L"BenchGoneClient",
                                         {{"1", Bench::Format("gone-%d", round)}}, response) != QnVarnApiError_Success;
      HANDLE event = proofEnded.get();
      storage.plugin->scheduler()->Schedule(std::make_unique<Qn::FuncTask>([event] { SetEvent(event); }), 0, 0);
      failed |= WaitForSingleObject(proofEnded.get(), 120000) != WAIT_OBJECT_0;
    }));
    validation = std::max(validation, overlaps.back().work);
  }
  storage.plugin->PluginStop();
  pluginMain.join();
  if (failed) {
    Bench::PrintFailedRow("980 from a gone channel: the request or its proof did not end", kOtherClientWait);
  } else {
    std::fprintf(stderr, "plugin_scaling_bench: a 980 from a gone channel took up to %.2f s to give up\n",
                 validation);
    PrintWaitRow("longest wait of another client during a 980 from a gone channel / a quiet window as long",
                 overlaps, kOtherClientWait);
  }
  CloseEntryStorage(storage);
}

// ---- hung neighbours ---------------------------------------------------------------------

// Serves a channel of this process that takes every message and answers none until it
// goes: a client that hangs. The plug-in's sends to it end by the IPC library's timeout.
class HungChannel {
 public:
  HungChannel(const std::wstring& ns, const std::wstring& channel)
      : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!release_ ||
        QnIPC_RunServer(&handle_, ns.c_str(), channel.c_str(), kInstances, &Hang, release_.get(), 0) != QnIPC_Ok) {
      handle_ = 0;
    }
  }
  ~HungChannel() {
    if (release_) SetEvent(release_.get());
    if (handle_ != 0) QnIPC_StopServer(handle_);
  }
  HungChannel(const HungChannel&) = delete;
  HungChannel& operator=(const HungChannel&) = delete;
  bool serving() const { return handle_ != 0; }

 private:
  static constexpr uint32_t kInstances = 16;
  static uint32_t __stdcall Hang(uint32_t, const void*, uint32_t, void*, void* release) {
    WaitForSingleObject(static_cast<HANDLE>(release), INFINITE);
    return 0;
  }
  Qn::UniqueHandle release_;
  uint32_t handle_ = 0;
};

// The 99th percentile of `count` requests 1245 of `session` made one after another over
// the IPC library.
double RequestP99Alone(EntryStorage& storage, const std::string& session, int count) {
  const nlohmann::json body = {{"1", session}};
  std::vector<double> waits;
  waits.reserve(count);
  for (int i = 0; i < count; ++i) {
    const double start = Bench::Seconds();
    AskOverIpc(storage, body);
    waits.push_back(Bench::Seconds() - start);
  }
  std::sort(waits.begin(), waits.end());
  return waits[waits.size() * 99 / 100];
}

// A close with 8 sessions of one hung client, and a pop-up with a hung neighbour: the
// close and the pop-up only queue their events, so another client's longest request
// meanwhile stays within twice the 99th percentile of its requests alone, measured
// right before in the same round; both over the IPC library, as a client would see them.
void HungNeighbours() {
  const char* kCloseFigure =
      "longest wait of another client during a close with 8 hung sessions / the p99 of a request alone";
  const char* kPopupFigure =
      "longest wait of another client during a pop-up with a hung neighbour / the p99 of a request alone";
  constexpr Bench::Target kHungNeighbourWait = Bench::AtMost(2.0);
  constexpr int kAloneRequests = 2000;
  EntryStorage storage;
  const wchar_t kHungClient[] = L"BenchHung";
  if (!OpenEntryStorage(storage, 10, L"HungBench")) {
    Bench::PrintFailedRow(Bench::Format("%s: the storage could not be made", kCloseFigure), kHungNeighbourWait);
    Bench::PrintFailedRow(Bench::Format("%s: the storage could not be made", kPopupFigure), kHungNeighbourWait);
    CloseEntryStorage(storage);
    return;
  }
  bool failed = false;
  {
    HungChannel hung(storage.ns, kHungClient);
    failed = !hung.serving();
    for (int i = 0; i < 8; ++i) storage.plugin->EnterSession(Bench::Format("hung-%d", i), kHungClient);
    storage.plugin->EnterSession("other");
    struct Scenario {
      const char* figure;
      std::function<void()> work;
      std::function<void()> after;  // untimed, before the next round
      std::vector<double> waits{}, alone{}, ratios{};
    } scenarios[] = {
        {kCloseFigure,
         [&] {
           std::string response;
           failed |= !Request(storage, Ipc::kCloseStorage, {{"1", storage.sessionId}}, response);
         },
         [&] {
           std::string response;
           failed |= !Request(storage, Ipc::kOpenStorage, {{"1", storage.sessionId}, {"2", EncodedPassword()}},
                              response);
         }, {}, {}, {}},
        {kPopupFigure,
         [&] {
           std::string response;
           failed |= !Request(storage, Ipc::kPopupApplication, {{"1", storage.sessionId}}, response);
         },
         [] {}, {}, {}, {}},
    };
    for (int round = 0; round < kHeavyRounds && !failed; ++round) {
      for (Scenario& scenario : scenarios) {
        const double alone = RequestP99Alone(storage, "other", kAloneRequests);
        const Overlap overlap = WithAnotherClient(storage, "other", scenario.work, /*overIpc=*/true);
        scenario.after();
        scenario.waits.push_back(overlap.longestWait);
        scenario.alone.push_back(alone);
        scenario.ratios.push_back(overlap.longestWait / std::max(alone, 1e-9));
      }
    }
    for (const Scenario& scenario : scenarios) {
      if (failed) {
        Bench::PrintFailedRow(Bench::Format("%s: a request failed", scenario.figure), kHungNeighbourWait);
        continue;
      }
      Bench::PrintRow(scenario.figure, Micro(Bench::Median(scenario.waits)), Micro(Bench::Median(scenario.alone)),
                      Bench::Median(scenario.ratios), kHungNeighbourWait);
    }
  }
  CloseEntryStorage(storage);
}

// ---- add and list at scale, open at the default key derivation --------------------------

// The floor of a change to a storage of `size` bytes: what the vault's write of it must do
// whatever its contents. AES-256-GCM under a key imported for the call over a buffer of
// that size (with a 148-byte header as associated data), then the file written beside
// `path` as `<path>.new`, flushed and moved over `path` in one step. Answers seconds, or
// a negative time on failure.
double SealAndWrite(size_t size, const std::wstring& path) {
  constexpr size_t kHeader = 148;
  constexpr ULONG kNonce = 12;
  constexpr ULONG kTag = 16;
  static std::vector<UCHAR> plain;
  if (plain.size() != size) plain.assign(size, 0x5a);
  UCHAR keyBytes[32] = {7};
  UCHAR nonce[kNonce] = {1};
  UCHAR header[kHeader] = {2};
  UCHAR tag[kTag] = {};
  const double start = Bench::Seconds();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) != 0) return -1;
  Qn::UniqueBCryptAlgorithm algorithmOwner(algorithm);
  if (BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                        sizeof(BCRYPT_CHAIN_MODE_GCM), 0) != 0) {
    return -1;
  }
  BCRYPT_KEY_HANDLE key = nullptr;
  if (BCryptGenerateSymmetricKey(algorithm, &key, nullptr, 0, keyBytes, sizeof keyBytes, 0) != 0) return -1;
  Qn::UniqueBCryptKey keyOwner(key);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = nonce;
  info.cbNonce = kNonce;
  info.pbAuthData = header;
  info.cbAuthData = kHeader;
  info.pbTag = tag;
  info.cbTag = kTag;
  std::vector<UCHAR> file(kHeader + size + kTag);
  ULONG written = 0;
  if (BCryptEncrypt(key, plain.data(), static_cast<ULONG>(size), &info, nullptr, 0, file.data() + kHeader,
                    static_cast<ULONG>(size), &written, 0) != 0) {
    return -1;
  }
  std::memcpy(file.data() + kHeader + size, tag, kTag);
  const std::wstring temporary = path + L".new";
  {
    Qn::UniqueHandle out(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD done = 0;
    if (!out || !WriteFile(out.get(), file.data(), static_cast<DWORD>(file.size()), &done, nullptr) ||
        done != file.size() || !FlushFileBuffers(out.get())) {
      return -1;
    }
  }
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return -1;
  return Bench::Seconds() - start;
}

size_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Qn::Utf8ToUtf16(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<size_t>(data.nFileSizeLow);
}

// A change to a storage against its floor (SealAndWrite).
constexpr Bench::Target kAddOverSealAndWrite = Bench::AtMost(3.0);

// The list against its floor: the same entries, already in a JSON value, serialised alone.
constexpr Bench::Target kListOverSerialisation = Bench::AtMost(3.0);

// 1230 on the largest storage against serialising its entries alone (the list parsed once,
// untimed, then dumped as the vault writes it), alternating within each round. The list
// carries every entry by nature; what it must not add is a copy of them on the way.
void ListOverSerialisation(EntryStorage& storage, int count) {
  const nlohmann::json body = {{"1", storage.sessionId}};
  std::string list;
  if (!Request(storage, Ipc::kGetEntryList, body, list)) {
    Bench::PrintFailedRow("get-entry-list 1230 / serialising its entries alone: a request failed",
                          kListOverSerialisation);
    return;
  }
  const nlohmann::json entries = nlohmann::json::parse(list);
  bool failed = false;
  std::vector<double> requests, dumps, ratios;
  for (int round = 0; round < kHeavyRounds; ++round) {
    const double request = TimeEach([&] {
      std::string answer;
      return TimeOnce([&] { failed |= !Request(storage, Ipc::kGetEntryList, body, answer); });
    });
    const double dump = TimeEach([&] {
      std::string text;
      const double seconds = TimeOnce(
          [&] { text = entries.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); });
      failed |= text.size() != list.size();
      return seconds;
    });
    requests.push_back(request);
    dumps.push_back(dump);
    ratios.push_back(request / dump);
  }
  if (failed) {
    Bench::PrintFailedRow("get-entry-list 1230 / serialising its entries alone: a request failed",
                          kListOverSerialisation);
    return;
  }
  Bench::PrintRow(Bench::Format("get-entry-list 1230 at %d entries / serialising its entries alone", count),
                  Micro(Bench::Median(requests)), Micro(Bench::Median(dumps)), Bench::Median(ratios),
                  kListOverSerialisation);
}

// 1232 (an entry added, then deleted again untimed, so that every storage keeps its size)
// and 1230 (the whole list) at 10, 1,000 and 10,000 entries. Both grow with the storage by
// nature (the add writes the sealed storage, the list carries every entry); the rows
// show by how much. Each add is also timed against the seal and write of its storage
// file's size, in the same round.
void ChangeAndListScaling(const std::vector<int>& sizes, std::vector<EntryStorage>& storages) {
  const std::string entry = nlohmann::json{{"title", "Bench"},
                                           {"url", "https://bench.example/login"},
                                           {"username", "bench"},
                                           {"password", "bench-secret"}}
                                .dump();
  bool failed = false;
  std::vector<std::vector<double>> floors(sizes.size());
  std::vector<size_t> fileSizes(sizes.size());
  const auto adds = RunRounds(sizes.size(), [&](size_t index) {
    EntryStorage& storage = storages[index];
    fileSizes[index] = FileSize(storage.plugin->storagePath());
    const std::wstring floorPath = Qn::Utf8ToUtf16(storage.plugin->storagePath()) + L".floor";
    floors[index].push_back(TimeEach([&] {
      const double seconds = SealAndWrite(fileSizes[index], floorPath);
      failed |= seconds < 0;
      return seconds;
    }));
    DeleteFileW(floorPath.c_str());
    return TimeEach([&] {
      std::string added;
      const double seconds = TimeOnce([&] {
        failed |= !Request(storage, Ipc::kAddEntry, {{"1", storage.sessionId}, {"2", entry}}, added);
      });
      const nlohmann::json parsed = nlohmann::json::parse(added, nullptr, false);
      const std::string id = parsed.is_object() ? parsed.value("id", "") : "";
      std::string response;
      failed |= id.empty() || !Request(storage, Ipc::kDeleteEntry, {{"1", storage.sessionId}, {"2", id}}, response);
      return seconds;
    });
  }, kHeavyRounds);
  const auto lists = RunRounds(sizes.size(), [&](size_t index) {
    EntryStorage& storage = storages[index];
    const nlohmann::json body = {{"1", storage.sessionId}};
    return TimeEach([&] {
      std::string list;
      return TimeOnce([&] { failed |= !Request(storage, Ipc::kGetEntryList, body, list); });
    });
  }, kHeavyRounds);
  if (failed) {
    Bench::PrintFailedRow("add-entry 1232 and get-entry-list 1230: a request failed", Bench::NoTarget());
    return;
  }
  PrintScalingRows("add-entry 1232", sizes, "entries", adds, Bench::NoTarget());
  for (size_t index = 0; index < sizes.size(); ++index) {
    std::vector<double> ratios;
    for (size_t round = 0; round < adds[index].size(); ++round) {
      ratios.push_back(adds[index][round] / floors[index][round]);
    }
    Bench::PrintRow(Bench::Format("add-entry 1232 at %d entries / seal and write of its storage file's size (%u KB)",
                                  sizes[index], static_cast<unsigned>(fileSizes[index] / 1024)),
                    Micro(Bench::Median(adds[index])), Micro(Bench::Median(floors[index])),
                    Bench::Median(ratios), kAddOverSealAndWrite);
  }
  PrintScalingRows("get-entry-list 1230", sizes, "entries", lists, Bench::NoTarget());
  ListOverSerialisation(storages.back(), sizes.back());
}

// Offset of the iteration count in the vault stand-in's storage file header.
constexpr DWORD kIterationCountOffset = 16;

bool ReadIterationCount(const std::string& storagePath, uint32_t& count) {
  Qn::UniqueHandle file(CreateFileW(Qn::Utf8ToUtf16(storagePath).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  uint8_t header[kIterationCountOffset + sizeof(uint32_t)] = {};
  DWORD read = 0;
  if (!file || !ReadFile(file.get(), header, sizeof header, &read, nullptr) || read != sizeof header) return false;
  std::memcpy(&count, header + kIterationCountOffset, sizeof count);
  return count != 0;
}

// PBKDF2-SHA256 of the benchmark's password over a 16-byte salt, 32 bytes out: the key
// derivation of an open, alone.
bool Derive(uint32_t iterations) {
  Qn::UniqueBCryptAlgorithm algorithm;
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (BCryptOpenAlgorithmProvider(&handle, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG) != 0) {
    return false;
  }
  algorithm.reset(handle);
  UCHAR salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  UCHAR key[32] = {};
  return BCryptDeriveKeyPBKDF2(algorithm.get(),
                               reinterpret_cast<PUCHAR>(const_cast<char*>(kMasterPassword)),
                               sizeof kMasterPassword - 1, salt, sizeof salt, iterations, key, sizeof key,
                               0) == 0;
}

// Request 1061 on a storage made with the vault's default key derivation, against that
// derivation alone, alternating within each round. The open is the derivation plus one
// file read, its decryption and the plug-in's part; all of that must stay small beside it.
void OpenStorageCost() {
  EntryStorage storage;
  uint32_t iterations = 0;
  bool ready = OpenEntryStorage(storage, 10, L"OpenBench") && CreateStorage(storage, 0) &&
               ReadIterationCount(storage.plugin->storagePath(), iterations);
  if (!ready) {
    Bench::PrintFailedRow("open-storage 1061 at the default key derivation: the storage could not be made",
                          Bench::AtMost(1.2));
    CloseEntryStorage(storage);
    return;
  }
  std::vector<double> opens, derivations, ratios;
  bool failed = false;
  for (int round = 0; round < kHeavyRounds && !failed; ++round) {
    std::string response;
    failed |= !Request(storage, Ipc::kCloseStorage, {{"1", storage.sessionId}}, response);
    const double open = TimeOnce([&] {
      failed |= !Request(storage, Ipc::kOpenStorage, {{"1", storage.sessionId}, {"2", EncodedPassword()}}, response);
    });
    const double derivation = TimeOnce([&] { failed |= !Derive(iterations); });
    opens.push_back(open);
    derivations.push_back(derivation);
    ratios.push_back(open / derivation);
  }
  if (failed) {
    Bench::PrintFailedRow("open-storage 1061 at the default key derivation: a request failed", Bench::AtMost(1.2));
  } else {
    Bench::PrintRow(Bench::Format("open-storage 1061 at the default key derivation (%u) / the derivation alone",
                                  iterations),
                    Bench::Format("%.1f ms", Bench::Median(opens) * 1e3),
                    Bench::Format("%.1f ms", Bench::Median(derivations) * 1e3), Bench::Median(ratios),
                    Bench::AtMost(1.2));
  }
  CloseEntryStorage(storage);
}

}  // namespace

// `--entries` runs the entry rows alone (look-ups, add, list), for a quicker look at them.
int main(int argc, char** argv) {
  const bool entriesOnly = argc > 1 && std::strcmp(argv[1], "--entries") == 0;
  const bool sessionsOnly = argc > 1 && std::strcmp(argv[1], "--sessions") == 0;
  return Qn::CallGuarded(1, [entriesOnly, sessionsOnly] {
    if (entriesOnly) {
      EntryScaling();
      return 0;
    }
    if (sessionsOnly) {
      CloseScaling();
      HungNeighbours();
      GoneChannelSession();
      return 0;
    }
    SessionScaling();
    EntryScaling();
    OpenStorageCost();
    CloseScaling();
    HungNeighbours();
    GoneChannelSession();
    return 0;
  });
}
