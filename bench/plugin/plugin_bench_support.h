// What the plug-in scaling benchmark's scenarios share: the plug-in with its two
// benchmark seams, a plug-in with an open storage of a namespace of its own, the timing
// of calls and rounds, the rows of ratios to the smallest size, and another client that
// asks 1245 while a scenario's work runs.
//
// Everything runs in this process; the stand-ins are imported directly. Every storage
// opened here is removed, with its namespace's folders and log, by CloseEntryStorage.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_resource.h"
#include "bench/common/bench_report.h"
#include "plugin/varn_api_plugin.h"
#include "service/ipc_channel.h"
#include "tests/support/scoped_test_key.h"

namespace PluginBench {

constexpr int kRounds = 9;
// Rounds of the scenarios whose every measurement takes long (a close, an open, an add).
constexpr int kHeavyRounds = 5;
constexpr double kSecondsPerMeasurement = 0.3;
constexpr int32_t kFastKeyDerivation = 1000;  // iterations of the benchmark's storages
inline constexpr char kMasterPassword[] = "bench-master-password";
// The longest wait of another client while something else runs, against an equally
// long quiet window: a client that is slow, gone or many must never make another wait.
constexpr Bench::Target kOtherClientWait = Bench::AtMost(3.0);

// The plug-in with the two seams the benchmark needs: sessions entered without the
// round trip, and the open storage's handle.
class BenchPlugin : public VarnApiPlugin {
 public:
  void EnterSession(const std::string& id, const std::wstring& channel = L"BenchClient") {
    AddSessionForTest(id, channel);
  }
  QnVarnStorageHandle storageHandle() const { return storageHandleForTest(); }
};

// Seconds per call of `call` (given the call's number), repeated for about
// kSecondsPerMeasurement.
double TimePerCall(const std::function<void(int)>& call);
// Seconds per call of `timedCall`, which times its own part and returns it (what it does
// besides, such as undoing a change, is left out); repeated for about
// kSecondsPerMeasurement, at least three times, for calls of up to a second.
double TimeEach(const std::function<double()>& timedCall);
double TimeOnce(const std::function<void()>& call);
// Microseconds, or milliseconds from 10 ms on.
std::string Micro(double seconds);

// Times `measure(size index)` for every size in each round, in an order that rotates
// from round to round; returns per size the per-round times.
std::vector<std::vector<double>> RunRounds(size_t sizes, const std::function<double(size_t)>& measure,
                                           int rounds = kRounds);
// Rows for every size but the first: per-round ratio to the first size, median.
void PrintScalingRows(const std::string& what, const std::vector<int>& sizes, const char* unit,
                      const std::vector<std::vector<double>>& times, Bench::Target target);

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

// The master password as the benchmark's sessions (all-zero tokens) encode it.
std::string EncodedPassword();
// Request 1062: a new, empty storage with `keyDerivation` iterations (0: the vault's own).
bool CreateStorage(EntryStorage& storage, int32_t keyDerivation);
// A request of the storage's plug-in through its dispatcher; true when answered 0.
bool Request(EntryStorage& storage, Qn::Varn::Ipc::Id id, const nlohmann::json& body,
             std::string& response);
// Initialises the plug-in in the namespace `<stem>_<process id>_<count>`, enters its
// session and creates its storage with `count` imported entries; false on any failure.
bool OpenEntryStorage(EntryStorage& storage, int count, const std::wstring& stem = L"EntryBench");
// Uninitialises the plug-in and removes the namespace's folders and log.
void CloseEntryStorage(EntryStorage& storage);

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
void AskOverIpc(const EntryStorage& storage, const nlohmann::json& body);
// `overIpc`: the other client's requests go through the IPC library (transport and
// admission included) instead of straight to the dispatcher.
Overlap WithAnotherClient(EntryStorage& storage, const std::string& otherSession,
                          const std::function<void()>& work, bool overIpc = false);

// Serves a channel of this process for sessions the benchmark enters on it: one that
// answers every message with 0 (kAnswers: every notification is a real round trip), or
// one that takes every message and answers none until the object goes (kHangs: a client
// that hangs; the plug-in's sends to it end by the IPC library's timeout).
class ServedChannel {
 public:
  enum class Behaviour { kAnswers, kHangs };
  ServedChannel(const std::wstring& ns, const std::wstring& channel, Behaviour behaviour);
  ~ServedChannel();
  ServedChannel(const ServedChannel&) = delete;
  ServedChannel& operator=(const ServedChannel&) = delete;
  bool serving() const { return handle_ != 0; }

 private:
  static uint32_t __stdcall Answer(uint32_t, const void*, uint32_t, void*, void* release);
  Qn::UniqueHandle release_;  // kHangs: set when the object goes
  uint32_t handle_ = 0;
};

}  // namespace PluginBench
