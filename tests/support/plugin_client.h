// PluginClient: a client of the plug-in inside the test process, doing what the
// product's clients do: it serves a channel of its own, where it records every message
// the plug-in sends (989, 1320, 1500) and answers each with a status the test chooses
// (0 by default); it sends requests from that channel; it keeps the session token of
// message 989 and encodes secrets with it.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/session.h"

namespace TestSupport {

class PluginClient {
 public:
  struct Message {
    uint32_t id;
    nlohmann::json body;
  };

  // Serves `ownChannel` of `namespaceName` (at once, or from Serve() on when `serveNow`
  // is false); requests go to `pluginChannel` from `ownChannel` in either case.
  PluginClient(std::wstring namespaceName, std::wstring pluginChannel, std::wstring ownChannel,
               bool serveNow = true);
  bool Serve();
  ~PluginClient();
  PluginClient(const PluginClient&) = delete;
  PluginClient& operator=(const PluginClient&) = delete;

  const std::wstring& ownChannel() const { return ownChannel_; }

  // The plug-in's status, or 1000 + the IPC library's result when it did not answer.
  uint32_t Request(uint32_t id, const nlohmann::json& body, std::string* response = nullptr);

  // Sends 980 (or 987 with `joinToken`) for `sessionId` and waits for message 989
  // (at most `timeoutMs`); true when it came, with the token kept. Returns once the
  // plug-in has ended the confirmation (a request naming the session was answered).
  bool CreateSession(const std::string& sessionId, DWORD timeoutMs = 15000);
  bool JoinSession(const std::string& sessionId, const std::string& joinToken,
                   DWORD timeoutMs = 15000);
  const std::string& sessionId() const { return sessionId_; }
  const Qn::Varn::SessionToken& token() const { return token_; }

  // A secret as the plug-in expects it: XOR with the token, then Base64.
  std::string Encode(const std::string& plain) const;
  std::string Decode(const std::string& encoded) const;

  // Messages received so far with `id`; WaitForMessages waits until there are `count`.
  std::vector<nlohmann::json> Messages(uint32_t id) const;
  bool WaitForMessages(uint32_t id, size_t count, DWORD timeoutMs = 10000) const;

  // Status answered to every later message (0 accepts it).
  void SetAnswer(uint32_t status);
  // A slow client: every later message is answered `delayMs` after it came.
  void SetDelay(DWORD delayMs);
  // A client that is gone: its channel is no longer served.
  void StopServing();

 private:
  static uint32_t __stdcall OnMessage(uint32_t id, const void* body, uint32_t size,
                                      void* message, void* context);
  bool WaitForSession(size_t validationsBefore, DWORD timeoutMs);

  std::wstring namespace_;
  std::wstring pluginChannel_;
  std::wstring ownChannel_;
  uint32_t server_ = 0;
  std::string sessionId_;
  Qn::Varn::SessionToken token_{};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Message> messages_;  // guarded by mutex_
  uint32_t answer_ = 0;            // guarded by mutex_
  DWORD delayMs_ = 0;              // guarded by mutex_
};

}  // namespace TestSupport
