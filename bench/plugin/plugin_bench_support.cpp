/*
 * Sets up a plug-in on a namespace of its own with a filled storage, drives requests through its
 * dispatcher, and turns timings into per-round ratios. OpenEntryStorage registers the namespace,
 * initialises the plug-in, enters the session, creates the storage and imports the entries, in
 * that order, since each step uses what the one before set up. CloseEntryStorage undoes this and
 * also suits a half-opened storage. RunRounds gathers the times that PrintScalingRows compares,
 * while WithAnotherClient and ServedChannel add a second thread or a served channel beside the
 * measured work.
 */
#include "bench/plugin/plugin_bench_support.h"

#include <atomic>
#include <thread>

#include "base/unique_resource.h"
#include "logging/logging_configuration.h"
#include "platform/encoding.h"
#include "platform/known_folder.h"
#include "product/qn_orb_ipc_32.h"
#include "service/vault_text.h"
#include "tests/support/logging_test_support.h"

using namespace Qn::Varn;

namespace PluginBench {
namespace {

// Keeps an average from resting on one sample when a single call outlasts kSecondsPerMeasurement.
constexpr int kMinimumCalls = 3;

// Lends the string's own buffer, which is why HostFreeString has nothing to do. The context is the
// EntryStorage's address, so the object must stay where it is, with `ns` unchanged, while the
// plug-in may call back.
const wchar_t* __stdcall HostNamespace(void* context) {
  return static_cast<EntryStorage*>(context)->ns.c_str();
}
void __stdcall HostFreeString(const wchar_t*) {}

// Needs a count of at least 1, because the middle entry is read back at the end. With 10 entries
// that is index 5 of the returned list, whatever order the list has; its id and URL become the
// look-up targets.
bool FillStorage(EntryStorage& storage, int count) {
  // A plain CSV import file: one vault write for the whole storage.
  const std::wstring folder = Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) + L"\\Quillon\\RB\\" + storage.ns;
  const std::wstring csvPath = folder + L"\\entries.csv";
  std::string csv = "title,url,username,password,notes\r\n";
  for (int i = 0; i < count; ++i) {
    csv += Bench::Format("Site %d,https://login.site%d.example/path,user%d,secret-%d,\r\n", i, i, i, i);
  }
  {
    // Opened without sharing, so the handle has to be closed by the end of this block before the
    // import can open the file.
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
  // Deleted before the result is checked, so a failed import leaves no CSV behind.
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

}  // namespace

// The clock is read once per batch of 64 calls, which keeps its cost out of very short calls. The
// call number runs on across batches, so callers can use it to cycle through prepared inputs.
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

std::string Micro(double seconds) {
  constexpr double kMillisecondsFrom = 0.01;
  // 0.002 s prints as 2000.00 µs, 0.01 s as 10.0 ms.
  return seconds < kMillisecondsFrom ? Bench::Format("%.2f µs", seconds * 1e6)
                                     : Bench::Format("%.1f ms", seconds * 1e3);
}

double TimeEach(const std::function<double()>& timedCall) {
  int calls = 0;
  double timed = 0;
  const double start = Bench::Seconds();
  // The limit counts elapsed time, including the untimed part of `timedCall`, whereas the average
  // uses just the times it returns.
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

std::vector<std::vector<double>> RunRounds(size_t sizes, const std::function<double(size_t)>& measure,
                                           int rounds) {
  std::vector<std::vector<double>> times(sizes);
  for (int round = 0; round < rounds; ++round) {
    for (size_t k = 0; k < sizes; ++k) {
      // With three sizes, round 0 measures 0, 1, 2 and round 1 measures 1, 2, 0, so no size keeps
      // the same place in the order. Results are stored by size, so times[i][r] is always round r.
      const size_t index = (k + static_cast<size_t>(round)) % sizes;
      times[index].push_back(measure(index));
    }
  }
  return times;
}

void PrintScalingRows(const std::string& what, const std::vector<int>& sizes, const char* unit,
                      const std::vector<std::vector<double>>& times, Bench::Target target) {
  for (size_t index = 1; index < sizes.size(); ++index) {
    std::vector<double> ratios;
    for (size_t round = 0; round < times[index].size(); ++round) {
      // Both times come from the same round, so a slow spell of the machine affects numerator and
      // denominator alike. The printed ratio is the median of these, not the quotient of the two
      // printed medians.
      ratios.push_back(times[index][round] / times[0][round]);
    }
    Bench::PrintRow(Bench::Format("%s, %d / %d %s", what.c_str(), sizes[index], sizes[0], unit),
                    Micro(Bench::Median(times[index])), Micro(Bench::Median(times[0])),
                    Bench::Median(ratios), target);
  }
}

// The length leaves out the array's terminating zero.
std::string EncodedPassword() { return Qn::Base64Encode(kMasterPassword, sizeof kMasterPassword - 1); }

bool CreateStorage(EntryStorage& storage, int32_t keyDerivation) {
  const nlohmann::json body = {{"1", storage.sessionId}, {"2", keyDerivation}, {"3", EncodedPassword()}};
  std::string response;
  return storage.plugin->Dispatch(QnVarnApiError_Success, Ipc::RequestId::kCreateStorage,
                                  L"BenchClient", body, response) == QnVarnApiError_Success;
}

bool Request(EntryStorage& storage, Ipc::Id id, const nlohmann::json& body, std::string& response) {
  return storage.plugin->Dispatch(QnVarnApiError_Success, id, L"BenchClient", body, response) ==
         QnVarnApiError_Success;
}

// On failure the storage may be partly set up, with the plug-in already created, so the caller
// still has to pass it to CloseEntryStorage.
bool OpenEntryStorage(EntryStorage& storage, int count, const std::wstring& stem) {
  // The process id separates concurrent runs, and the count separates storages of different sizes
  // within one run.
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

// Does nothing when no plug-in was created or it is already closed. The plug-in is destroyed
// before its folders are deleted; the registry key stays until the EntryStorage itself goes.
void CloseEntryStorage(EntryStorage& storage) {
  if (!storage.plugin) return;
  storage.plugin->PluginUninitialize();
  storage.plugin.reset();
  LoggingTest::DeleteTree(Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) + L"\\Quillon\\RB\\" + storage.ns);
  LoggingTest::DeleteTree(QnOrbLogging::GetLogRootFolder(QnOrbLogging::ProcessKind::kElevated) +
                          L"\\Quillon\\RB\\" + storage.ns);
}

// Result and status are dropped because the caller measures just how long the exchange takes.
void AskOverIpc(const EntryStorage& storage, const nlohmann::json& body) {
  const std::string text = body.dump();
  uint32_t status = 0;
  void* response = nullptr;
  uint32_t size = 0;
  QnIPC_Request(storage.ns.c_str(), Ipc::BuildChannelName().c_str(), L"BenchOther",
                Ipc::RequestId::kIsLocked, text.data(), static_cast<uint32_t>(text.size()), 30000,
                &status, &response, &size);
  QnIPC_FreeResponse(response);
}

Overlap WithAnotherClient(EntryStorage& storage, const std::string& otherSession,
                          const std::function<void()>& work, bool overIpc) {
  std::atomic<int> phase{0};  // 0 warming up, 1 during the work, 2 quiet window, 3 done
  std::atomic<bool> warm{false};
  double longest[2] = {0, 0};
  std::thread other([&] {
    const nlohmann::json body = {{"1", otherSession}};
    std::string response;
    while (phase != 3) {
      // Read before the request is sent, so that together with the phase read afterwards it tells
      // which windows the request touched.
      const int started = phase;
      const double start = Bench::Seconds();
      if (overIpc) {
        AskOverIpc(storage, body);
      } else {
        (void)storage.plugin->Dispatch(QnVarnApiError_Success, Ipc::RequestId::kIsLocked,
                                       L"BenchOther", body, response);
      }
      const double wait = Bench::Seconds() - start;
      warm = true;
      // A request that ended during or after the work and began before its end waited in
      // it; the quiet window counts only requests begun in it.
      const int ended = phase;
      // A request begun in phase 0 and ended in phase 2 spanned the whole work and counts here;
      // one that began and ended in phase 0 does not. One begun in phase 1 and ended in phase 2
      // counts for the work, not for the quiet window.
      if (started <= 1 && ended >= 1) longest[0] = std::max(longest[0], wait);
      if (started == 2) longest[1] = std::max(longest[1], wait);
    }
  });
  while (!warm) Sleep(0);
  Overlap overlap;
  // By now the other client has finished at least one request, so its thread start and first call
  // are not taken for a wait caused by the work.
  phase = 1;
  overlap.work = TimeOnce(work);
  phase = 2;
  const double quietEnd = Bench::Seconds() + overlap.work;
  while (Bench::Seconds() < quietEnd) Sleep(0);
  phase = 3;
  // The other thread writes `longest` without a lock, so it may be read only after the join.
  other.join();
  overlap.longestWait = longest[0];
  overlap.quietWait = longest[1];
  return overlap;
}

ServedChannel::ServedChannel(const std::wstring& ns, const std::wstring& channel,
                             Behaviour behaviour) {
  constexpr uint32_t kInstances = 16;
  constexpr uint32_t kReserved = 0;
  if (behaviour == Behaviour::kHangs) {
    // Manual-reset, so one SetEvent releases all the callbacks waiting in Answer and lets later
    // ones through at once.
    release_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!release_) return;
  }
  // The event travels as the callback's context. For kAnswers it is null, which makes Answer
  // return 0 immediately.
  if (QnIPC_RunServer(&handle_, ns.c_str(), channel.c_str(), kInstances, &Answer, release_.get(),
                      kReserved) != QnIPC_Ok) {
    handle_ = 0;
  }
}

ServedChannel::~ServedChannel() {
  // Signalled before the stop so that callbacks blocked in Answer can return. The event handle is
  // closed after this body, as a member, and so remains valid while the server stops.
  if (release_) SetEvent(release_.get());
  if (handle_ != 0) QnIPC_StopServer(handle_);
}

uint32_t __stdcall ServedChannel::Answer(uint32_t, const void*, uint32_t, void*, void* release) {
  if (release != nullptr) WaitForSingleObject(static_cast<HANDLE>(release), INFINITE);
  return 0;
}

}  // namespace PluginBench
