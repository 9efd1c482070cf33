// Qn::Varn::Session: the plug-in's relation to one client, proved by a round trip to the
// client's channel (message 989) and protected by a 32-byte random token.
//
// Contract:
// - The id, channel and token never change once the session exists.
// - The task table (asynchronous vault operations the client started, by the client's
//   task id) is guarded by the session's own lock, the innermost lock of the plug-in.
// - Notify and Complete send to the client's channel and ignore the result; they take
//   no plug-in lock. Sending waits for the client (up to the IPC timeout).
// - Sessions are held in shared ownership: a handler or a pending completion that still
//   refers to a session keeps it alive after the table has dropped it.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/secret_buffer.h"

namespace Qn::Varn {

using SessionToken = std::array<uint8_t, 32>;

class Session {
 public:
  Session(std::wstring namespaceName, std::string id, std::wstring channel, SessionToken token);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& id() const { return id_; }
  const std::wstring& channel() const { return channel_; }
  SessionToken token() const { return token_; }

  // Inserts the task (not terminated) unless it is there already; true when inserted.
  [[nodiscard]] bool AddTask(uint32_t taskId);
  void RemoveTask(uint32_t taskId);
  // Marks a known task terminated; an unknown id is ignored.
  void TerminateTask(uint32_t taskId);
  // True when the task is absent or terminated.
  bool IsTaskTerminated(uint32_t taskId) const;
  // Task ids with their terminated flag, in ascending order.
  std::map<uint32_t, bool> Tasks() const;

  // Message 1320 {"1": event, "2": status}.
  void Notify(int32_t event, int32_t status) const;
  // Message 1500, short form {"1": task id, "2": status}.
  void Complete(uint32_t taskId, int32_t status) const;
  // Message 1500, long form {"1": task id, "2": encoded text or "", "3": number,
  // "4": status}.
  void Complete(uint32_t taskId, const std::optional<std::string_view>& text, uint32_t number,
                int32_t status) const;

 private:
  void Send(uint32_t messageId, const nlohmann::json& body) const;

  const std::wstring namespace_;
  const std::string id_;
  mutable std::mutex lock_;
  const std::wstring channel_;
  const SessionToken token_;
  std::map<uint32_t, bool> tasks_;  // guarded by lock_
};

// XOR of byte i with token byte (i mod 32), then Base64. Empty bytes give empty text.
std::string EncodeSecret(std::string_view plain, const Session& session);
// Base64-decodes `text` (invalid Base64 gives empty bytes) and undoes the XOR.
SecretBuffer DecodeSecret(std::string_view text, const Session& session);

}  // namespace Qn::Varn
