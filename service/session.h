// Qn::Varn::Session: the plug-in's relation to one client, proved by a round trip to the
// client's channel (message 989) and protected by a 32-byte random token.
//
// Contract:
// - The id, channel and token never change once the session exists.
// - The task table (asynchronous vault operations the client started, by the client's
//   task id) is guarded by the session's own lock, the innermost lock of the plug-in.
// - Messages to the client leave in the order they were posted (Post, Notify,
//   Complete), one at a time. Post only queues, so it may be called under any plug-in
//   lock; Flush sends what is queued and must be called with no plug-in lock held, since
//   a send waits for the client (up to the IPC timeout). When another thread is sending
//   for the session already, Flush returns at once and that thread sends the rest.
//   Notify and Complete post and flush; results of sends are ignored.
// - A send that finds the client's channel gone (not busy) reports it once to the
//   channel-gone handler, on the sending thread.
// - Sessions are held in shared ownership: a handler or a pending completion that still
//   refers to a session keeps it alive after the table has dropped it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/secret_encoding.h"

namespace Qn::Varn {

class Session : public std::enable_shared_from_this<Session> {
 public:
  // Delivers one message to a channel and answers the IPC library's result
  // (QnIPC_Result). Empty: Ipc::SendToChannelForResult in the session's namespace.
  using ChannelSender = std::function<uint32_t(const std::wstring& channel, uint32_t messageId,
                                               const nlohmann::json& body)>;
  // Told, once, that a send found the channel gone; given the session (expired when it
  // was not held in shared ownership).
  using ChannelGoneHandler = std::function<void(std::weak_ptr<const Session> session)>;

  Session(std::wstring namespaceName, std::string id, std::wstring channel, SessionToken token,
          ChannelSender sender = {}, ChannelGoneHandler onChannelGone = {});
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

  // The body of message 1320, {"1": event, "2": status}, made once for any number of
  // sessions: posting it to each costs no copy.
  using SharedBody = std::shared_ptr<const nlohmann::json>;
  static SharedBody NotifyBody(int32_t event, int32_t status);
  // Queues message 1320 with a body from NotifyBody; Flush sends it.
  void PostNotify(const SharedBody& body) const;
  // Sends the queued messages in order, unless another thread is sending them already.
  void Flush() const;

  // Message 1320 {"1": event, "2": status}, posted and flushed.
  void Notify(int32_t event, int32_t status) const;
  // Message 1500, short form {"1": task id, "2": status}.
  void Complete(uint32_t taskId, int32_t status) const;
  // Message 1500, long form {"1": task id, "2": encoded text or "", "3": number,
  // "4": status}.
  void Complete(uint32_t taskId, const std::optional<std::string_view>& text, uint32_t number,
                int32_t status) const;

 private:
  struct Outgoing {
    uint32_t messageId;
    SharedBody body;  // never null
  };
  void Post(uint32_t messageId, SharedBody body) const;
  void Send(uint32_t messageId, nlohmann::json body) const;
  uint32_t Deliver(const Outgoing& message) const;

  const std::wstring namespace_;
  const std::string id_;
  mutable std::mutex lock_;
  const std::wstring channel_;
  const SessionToken token_;
  std::map<uint32_t, bool> tasks_;  // guarded by lock_
  const ChannelSender sender_;
  const ChannelGoneHandler onChannelGone_;
  mutable std::atomic<bool> channelGone_{false};
  // The messages not sent yet and whether a thread is sending them; innermost lock,
  // never held across a send.
  mutable std::mutex outboxLock_;
  mutable std::deque<Outgoing> outbox_;  // guarded by outboxLock_
  mutable bool sending_ = false;         // guarded by outboxLock_
};

// The secret encoding (service/secret_encoding.h) with the session's token.
inline std::string EncodeSecret(std::string_view plain, const Session& session) {
  return EncodeSecret(plain, session.token());
}
[[nodiscard]]
inline SecretBuffer DecodeSecret(std::string_view text, const Session& session) {
  return DecodeSecret(text, session.token());
}

}  // namespace Qn::Varn
