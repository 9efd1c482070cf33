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
// says so. The vault's own search grows with the storage (the URL match must look at
// every entry), so the whole-request rows have no target; the plug-in's part must stay
// flat, shown by the request over the same vault call alone, timed in the same round,
// staying near 1 at every size.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/common/bench_report.h"
#include "logging/call_guarded.h"
#include "logging/logging_configuration.h"
#include "platform/encoding.h"
#include "platform/known_folder.h"
#include "plugin/varn_api_plugin.h"
#include "service/vault_text.h"
#include "tests/logging/logging_test_support.h"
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
  void EnterSession(const std::string& id) { AddSession(id, L"BenchClient", SessionToken{}); }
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

std::string Micro(double seconds) { return Bench::Format("%.2f µs", seconds * 1e6); }

// Times `measure(size index)` for every size in each round, in an order that rotates
// from round to round; returns per size the per-round times.
std::vector<std::vector<double>> RunRounds(size_t sizes, const std::function<double(size_t)>& measure) {
  std::vector<std::vector<double>> times(sizes);
  for (int round = 0; round < kRounds; ++round) {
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

bool OpenEntryStorage(EntryStorage& storage, int count) {
  storage.ns = L"EntryBench_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(count);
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
  const nlohmann::json body = {{"1", storage.sessionId},
                               {"2", kFastKeyDerivation},
                               {"3", Qn::Base64Encode(kMasterPassword, sizeof kMasterPassword - 1)}};
  std::string response;
  if (storage.plugin->Dispatch(QnVarnApiError_Success, Ipc::kCreateStorage, L"BenchClient", body,
                               response) != QnVarnApiError_Success) {
    return false;
  }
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
                     Bench::NoTarget());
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
  for (EntryStorage& storage : storages) CloseEntryStorage(storage);
}

}  // namespace

int main() {
  return Qn::CallGuarded(1, [] {
    SessionScaling();
    EntryScaling();
    return 0;
  });
}
