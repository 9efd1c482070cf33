// load_client: one client process of the load, churn and fault tests. It holds a session
// with the plug-in and, for a bounded time, sends a random mix of requests: look-ups,
// reads, writes of entries of its own, opens, locks, subscriptions, joins and session
// ends with a new session. It writes to its record file, one whole line each:
//   added <entry id> <title>      an add the plug-in acknowledged (status 0)
//   unanswered <request> <code>   a request the plug-in did not answer (1000 + IPC code)
//   unexpected <request> <status> a status outside what that request may answer
//   done <requests>               the run ended as planned
// With --log it also writes a line to the namespace's shared log after every request,
// beside the plug-in's own lines.
//
// load_client --namespace NS --index N --seconds S --password P --join-token T
//             --record FILE [--lenient] [--log] [--session-wait MS]
//   --lenient       any answered status is accepted (the vault fails at random meanwhile)
//   --session-wait  how long a session's confirmation is waited for (30 s by default),
//                   for runs in which the host goes away on purpose
// Exit codes: 0 done; 2 no session; 3 a request unanswered; 4 an unexpected status;
// 5 wrong usage.
#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "logging/qn_orb_log.h"
#include "platform/encoding.h"
#include "service/ipc_channel.h"
#include "service/ipc_ids.h"
#include "service/varn_api_error.h"
#include "tests/support/plugin_client.h"

namespace {

using namespace Qn::Varn::Ipc;
using namespace Qn::Varn::Ipc::RequestId;
using QnOrbLogging::Level;

enum ExitCode : int {
  kExitDone = 0,
  kExitNoSession = 2,
  kExitUnanswered = 3,
  kExitUnexpected = 4,
  kExitUsage = 5,
};

// PluginClient::Request answers 1000 + the IPC library's result when nothing came back.
constexpr uint32_t kUnanswered = 1000;
constexpr DWORD kSessionWaitMs = 30000;

constexpr uint32_t kOk = QnVarnApiError_Success;
constexpr uint32_t kStorageOpen = QnVarnApiError_StorageOpen;
constexpr uint32_t kStorageNotOpen = QnVarnApiError_StorageNotOpen;

struct Options {
  std::wstring ns;
  int index = 0;
  DWORD seconds = 0;
  std::string password;
  std::string joinToken;
  std::wstring record;
  bool lenient = false;
  bool log = false;
  DWORD sessionWaitMs = kSessionWaitMs;
};

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring arg = argv[i];
    if (arg == L"--lenient") {
      options.lenient = true;
      continue;
    }
    if (arg == L"--log") {
      options.log = true;
      continue;
    }
    if (i + 1 >= argc) return false;
    const wchar_t* value = argv[++i];
    if (arg == L"--namespace") {
      options.ns = value;
    } else if (arg == L"--index") {
      options.index = _wtoi(value);
    } else if (arg == L"--seconds") {
      options.seconds = static_cast<DWORD>(_wtoi(value));
    } else if (arg == L"--password") {
      options.password = Qn::Utf16ToUtf8(value);
    } else if (arg == L"--join-token") {
      options.joinToken = Qn::Utf16ToUtf8(value);
    } else if (arg == L"--record") {
      options.record = value;
    } else if (arg == L"--session-wait") {
      options.sessionWaitMs = static_cast<DWORD>(_wtoi(value));
    } else {
      return false;
    }
  }
  return !options.ns.empty() && !options.record.empty() && !options.password.empty();
}

class LoadRun {
 public:
  explicit LoadRun(const Options& options)
      : options_(options),
        client_(options.ns, BuildChannelName(),
                L"LoadClient_" + std::to_wstring(GetCurrentProcessId())),
        random_(static_cast<uint32_t>(GetCurrentProcessId()) * 7919u +
                static_cast<uint32_t>(options.index)),
        record_(_wfopen(options.record.c_str(), L"ab")) {}
  ~LoadRun() {
    if (record_ != nullptr) fclose(record_);
  }
  LoadRun(const LoadRun&) = delete;
  LoadRun& operator=(const LoadRun&) = delete;

  int Run();

 private:
  // Sends one request; false (and the run ends) when it went unanswered or, unless
  // lenient, its status is not among `allowed`.
  bool Send(Id id, const nlohmann::json& body, std::initializer_list<uint32_t> allowed,
            uint32_t& status, std::string* response = nullptr);
  bool NewSession(bool join);
  bool Step();
  void Record(const char* format, ...);
  nlohmann::json Session() const { return {{"1", client_.sessionId()}}; }
  std::string Url() const { return "https://load" + std::to_string(options_.index) + ".example.com/"; }

  const Options& options_;
  TestSupport::PluginClient client_;
  std::mt19937 random_;
  FILE* record_;
  int generation_ = 0;
  int adds_ = 0;
  uint64_t requests_ = 0;
  std::vector<std::string> entries_;  // ids of this client's acknowledged adds
  int exitCode_ = kExitDone;
};

void LoadRun::Record(const char* format, ...) {
  if (record_ == nullptr) return;
  va_list args;
  va_start(args, format);
  std::string line(512, '\0');
  const int length = vsnprintf(line.data(), line.size(), format, args);
  va_end(args);
  if (length <= 0) return;
  line.resize(std::min<size_t>(static_cast<size_t>(length), line.size() - 1));
  line += "\n";
  // One write per line, flushed at once: a process killed at any point leaves whole
  // lines behind.
  fwrite(line.data(), 1, line.size(), record_);
  fflush(record_);
}

bool LoadRun::Send(Id id, const nlohmann::json& body, std::initializer_list<uint32_t> allowed,
                   uint32_t& status, std::string* response) {
  status = client_.Request(id, body, response);
  ++requests_;
  if (options_.log) {
    QN_ORB_LOG(Level::kInfo, L"load client %d: request %u answered %u", options_.index, id,
               status);
  }
  if (status >= kUnanswered) {
    Record("unanswered %u %u", id, status);
    exitCode_ = kExitUnanswered;
    return false;
  }
  if (options_.lenient) return true;
  for (uint32_t expected : allowed) {
    if (status == expected) return true;
  }
  Record("unexpected %u %u", id, status);
  exitCode_ = kExitUnexpected;
  return false;
}

// A session of a new id: joined with the storage's token when asked (a join while no
// storage is open is answered 8 and ends in a created session), else created.
bool LoadRun::NewSession(bool join) {
  auto nextId = [this] {
    return "load-" + std::to_string(options_.index) + "-" +
           std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++generation_);
  };
  ++requests_;
  if (join && !options_.joinToken.empty() &&
      client_.JoinSession(nextId(), options_.joinToken, options_.sessionWaitMs)) {
    return true;
  }
  ++requests_;
  if (!client_.CreateSession(nextId(), options_.sessionWaitMs)) {
    Record("unanswered %u %u", kCreateSession, kUnanswered);
    exitCode_ = kExitNoSession;
    return false;
  }
  return true;
}

bool LoadRun::Step() {
  const int pick = static_cast<int>(random_() % 100);
  uint32_t status = 0;
  std::string response;
  if (pick < 12) return Send(kIsLocked, Session(), {kStorageOpen, kStorageNotOpen}, status);
  if (pick < 18) return Send(kIsValidStorage, Session(), {kOk}, status);
  if (pick < 30) return Send(kGetEntryList, Session(), {kOk, kStorageNotOpen}, status);
  if (pick < 42) {
    if (entries_.empty()) return Send(kGetEntriesByUrl, {{"1", client_.sessionId()}, {"2", Url()}},
                                      {kOk, kStorageNotOpen}, status);
    // An entry this client added and was told was stored is never missing (13 would be).
    const std::string& entry = entries_[random_() % entries_.size()];
    return Send(kGetEntry, {{"1", client_.sessionId()}, {"2", entry}}, {kOk, kStorageNotOpen},
                status);
  }
  if (pick < 50) {
    return Send(kGetEntriesByUrl, {{"1", client_.sessionId()}, {"2", Url()}},
                {kOk, kStorageNotOpen}, status);
  }
  if (pick < 66) {
    const std::string title =
        "load-" + std::to_string(options_.index) + "-" + std::to_string(++adds_);
    const nlohmann::json entry = {{"title", title}, {"url", Url()}, {"username", "user"},
                                  {"password", "pw-" + title}};
    if (!Send(kAddEntry, {{"1", client_.sessionId()}, {"2", entry.dump()}},
              {kOk, kStorageNotOpen}, status, &response)) {
      return false;
    }
    if (status == kOk) {
      const nlohmann::json stored = nlohmann::json::parse(response, nullptr, false);
      const std::string id = stored.is_object() ? stored.value("id", std::string()) : "";
      if (id.empty()) {
        Record("unexpected %u %u", kAddEntry, status);
        exitCode_ = kExitUnexpected;
        return false;
      }
      entries_.push_back(id);
      Record("added %s %s", id.c_str(), title.c_str());
    }
    return true;
  }
  if (pick < 72) {
    if (entries_.empty()) return Send(kIsLocked, Session(), {kStorageOpen, kStorageNotOpen}, status);
    const std::string& id = entries_[random_() % entries_.size()];
    // The update keeps the title the test looks for, and changes the notes.
    std::string title;
    if (!Send(kGetEntry, {{"1", client_.sessionId()}, {"2", id}}, {kOk, kStorageNotOpen}, status,
              &response)) {
      return false;
    }
    if (status != kOk) return true;
    nlohmann::json entry = nlohmann::json::parse(response, nullptr, false);
    if (!entry.is_object()) return true;
    entry["notes"] = "updated " + std::to_string(requests_);
    return Send(kUpdateEntry, {{"1", client_.sessionId()}, {"2", entry.dump()}},
                {kOk, kStorageNotOpen}, status);
  }
  if (pick < 84) {
    return Send(kOpenStorage,
                {{"1", client_.sessionId()}, {"2", client_.Encode(options_.password)}},
                {kOk, kStorageOpen}, status);
  }
  if (pick < 86) return Send(kCloseStorage, Session(), {kOk}, status);
  if (pick < 92) return Send(kSetNotifyCallback, Session(), {kOk, kStorageNotOpen}, status);
  // Session ends: the session goes, and a new one is joined or created in its place.
  if (!Send(kDestroySession, Session(), {kOk}, status)) return false;
  return NewSession(pick < 96);
}

int LoadRun::Run() {
  if (record_ == nullptr) return kExitUsage;
  if (!client_.Serve() || !NewSession(false)) {
    if (exitCode_ == kExitDone) exitCode_ = kExitNoSession;
    return exitCode_;
  }
  const ULONGLONG deadline = GetTickCount64() + options_.seconds * 1000ull;
  while (GetTickCount64() < deadline) {
    if (!Step()) return exitCode_;
  }
  uint32_t status = 0;
  if (!Send(kDestroySession, Session(), {kOk}, status)) return exitCode_;
  Record("done %llu", static_cast<unsigned long long>(requests_));
  return kExitDone;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fwprintf(stderr, L"usage: load_client --namespace NS --index N --seconds S "
                          L"--password P --join-token T --record FILE [--lenient] [--log] "
                          L"[--session-wait MS]\n");
    return kExitUsage;
  }
  if (options.log) QnOrbLogging::OpenLog(options.ns.c_str(), L"TARN", L"VarnApiPlugin", 4, 0);
  LoadRun run(options);
  return run.Run();
}
