// FuzzRun: one fuzzing run against a running host with the plug-in, through the real IPC
// path, bounded by a count and a time, reproducible from its seed.
//
// Set-up: serves the fuzzer's channel, creates the sessions it needs - the anchor (never
// named by a fuzzed request and never destroyed or closed by the fuzzer before the end,
// so the session table never becomes empty and the plug-in never stops by itself), the
// keeper (maintains the storage) and the targets that fuzzed requests name - and
// creates the storage with a known password.
//
// Each request is checked: an answer at all (or, for a raw frame the server must drop,
// the connection closed), a status of the plug-in's enumeration, no response beside a
// failure status. After requests that may change them, the target sessions and the
// storage are put back (a destroyed session created again, a closed storage opened, a
// storage with another password created again). Every kCheckEvery requests a known
// request answers correctly (the storage is open and valid), the host still runs, its
// handle count and private bytes are sampled; every resetEvery requests, and at the end,
// the storage is closed, opened again with its password (it must open) and created anew,
// which also keeps its contents bounded. After the warm-up the host's figures must not
// grow beyond the slack. Everything outside these checks is a finding; the run goes on
// after a finding unless the host has gone.
//
// Requests that would end the run for legitimate reasons are never sent: 992 and 1070
// for the anchor (the generator never names the anchor or the keeper). 3100 and a join
// without a storage cannot start the application while the anchor exists: the pop-up
// goes to the other sessions as event 3.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/varnctl/varnctl_client.h"
#include "tools/varnfuzz/fuzz_channel.h"
#include "tools/varnfuzz/host_monitor.h"
#include "tools/varnfuzz/raw_frame_sender.h"
#include "tools/varnfuzz/request_generator.h"

struct FuzzOptions {
  std::wstring namespaceName = L"default";
  uint64_t count = 10000;
  uint64_t seconds = 0;  // 0: no time bound
  uint64_t seed = 1;
  uint64_t progressEvery = 10000;  // 0: no progress lines
  uint64_t resetEvery = 20000;
  std::optional<uint64_t> replay;  // send only this request of the sequence
  uint32_t onlyId = 0;             // not 0: fuzz the row of this request id alone
  uint32_t handleSlack = 64;
  uint64_t memorySlackBytes = 32ull * 1024 * 1024;
};

enum class FuzzExit { kClean = 0, kUsage = 1, kSetupFailed = 2, kFindings = 3 };

class FuzzRun {
 public:
  explicit FuzzRun(FuzzOptions options);
  ~FuzzRun();
  FuzzRun(const FuzzRun&) = delete;
  FuzzRun& operator=(const FuzzRun&) = delete;

  FuzzExit Run();

 private:
  uint32_t Ask(uint32_t id, const std::string& body, uint32_t& status, std::string& response);
  bool CreateSession(const std::string& sessionId, std::optional<SessionToken>& token);
  bool SetUp();
  bool CreateStorage();
  void SendOne(uint64_t index);
  void CheckAnswer(uint64_t index, const FuzzRequest& request, uint32_t result, uint32_t status,
                   const std::string& response);
  void CheckRaw(uint64_t index, const FuzzRequest& request, const RawOutcome& outcome);
  void RestoreAfter(const FuzzRequest& request, std::optional<uint32_t> status);
  void RestoreTargets();
  void RestoreStorage(bool recreate);
  void Checkpoint(uint64_t index);
  void ResetStorage(uint64_t index);
  void Finding(uint64_t index, const FuzzRequest* request, const std::string& what);
  std::string Body(const std::string& sessionId, const std::vector<std::string>& rest) const;
  std::string Secret(const SessionToken& token, const std::string& plain) const;
  void Progress(uint64_t done, bool last);
  void TearDown();

  FuzzOptions options_;
  VarnctlClient client_;
  FuzzChannel channel_;
  HostMonitor host_;
  std::optional<RawFrameSender> raw_;
  std::optional<RequestGenerator> generator_;
  std::string anchorId_;
  std::string keeperId_;
  std::optional<SessionToken> anchorToken_;
  std::optional<SessionToken> keeperToken_;
  std::string password_;
  std::wstring scratch_;

  ULONGLONG startTick_ = 0;
  uint64_t sent_ = 0;
  uint64_t rawSent_ = 0;
  uint64_t restores_ = 0;
  uint64_t statusCounts_[32] = {};
  std::vector<uint64_t> idCounts_;
  std::optional<HostSample> warmUp_;
  HostSample last_;
  uint64_t findings_ = 0;
  bool hostGone_ = false;
};
