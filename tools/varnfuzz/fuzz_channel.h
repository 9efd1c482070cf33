// FuzzChannel: the fuzzer's own channel (the sender of its requests, VarnctlOwnChannel),
// where the plug-in proves sessions (989) and sends events (1320) and completions
// (1500). A 989 is taken only for a session id the fuzzer is creating (Expect): its
// token is kept and the sender's process id is the host's. Every other 989 - those that
// fuzzed creation requests cause - is refused, so they add no session to the plug-in.
// Events and completions are accepted and counted; one whose status is outside the
// plug-in's statuses, or whose body is not the positional form, is counted as bad.
// Callbacks come on the IPC library's threads; every member is safe from any thread.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tools/varnctl/session_token.h"

class FuzzChannel {
 public:
  explicit FuzzChannel(std::wstring namespaceName);
  // Stops serving; no callback runs afterwards.
  ~FuzzChannel();
  FuzzChannel(const FuzzChannel&) = delete;
  FuzzChannel& operator=(const FuzzChannel&) = delete;

  // Serves the channel; the IPC library's result (0 = serving).
  uint32_t Start();
  // Announces that a 989 for `sessionId` is to be taken.
  void Expect(const std::string& sessionId);
  // The token of the expected session once its 989 came, within `timeoutMs`.
  std::optional<SessionToken> WaitToken(const std::string& sessionId, DWORD timeoutMs);

  DWORD hostProcessId() const;
  uint64_t events() const;
  uint64_t refusedValidations() const;
  // Bad messages so far, and the first one (id and body) for the report.
  uint64_t badMessages(std::string& first) const;

 private:
  static uint32_t __stdcall OnMessage(uint32_t id, const void* body, uint32_t bodySize,
                                      void* message, void* context);
  uint32_t HandleMessage(uint32_t id, std::string_view body, void* message);

  std::wstring namespace_;
  uint32_t server_ = 0;
  mutable std::mutex lock_;
  std::condition_variable tokenArrived_;
  std::map<std::string, std::optional<SessionToken>> expected_;  // guarded by lock_
  DWORD hostProcessId_ = 0;
  uint64_t events_ = 0;
  uint64_t refused_ = 0;
  uint64_t bad_ = 0;
  std::string firstBad_;
};
