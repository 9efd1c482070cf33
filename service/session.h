// Qn::Varn::Session: the plug-in's relation to one client, proved by a round trip to the
// client's channel (message 989) and protected by a 32-byte random token.
//
// Contract:
// - The id, channel and token never change once the session exists.
// - The task table (asynchronous vault operations the client started, by the client's
//   task id) is guarded by the session's own lock, the innermost plug-in lock but for
//   the queues (service/lock_order.h).
// - Messages to the client (Notify, Complete) are queued on the client channel's queue
//   (ChannelQueue) in the order they were posted, and never wait for the client: they
//   may be posted under any plug-in lock and from any thread.
// - A session made for a confirmation holds what it is told until Confirm: those
//   messages follow its 989. End drops what it holds and what is still queued for it,
//   and everything posted later: nothing reaches a successor under the same id.
// - A session with no queue drops what it is told.
// - Sessions are held in shared ownership: a handler or a pending completion that still
//   refers to a session keeps it alive after the table has dropped it.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/channel_queue.h"
#include "service/secret_encoding.h"

namespace Qn::Varn {

class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Start { kConfirmed, kConfirming };

  Session(std::string id, std::wstring channel, SessionToken token,
          std::shared_ptr<ChannelQueue> queue = nullptr, Start start = Start::kConfirmed);
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::string& id() const { return id_; }
  const std::wstring& channel() const { return channel_; }
  SessionToken token() const { return token_; }
  // The queue of the session's channel; null when it has none.
  const std::shared_ptr<ChannelQueue>& queue() const { return queue_; }

  // Inserts the task (not terminated) unless it is there already; true when inserted.
  [[nodiscard]] bool AddTask(uint32_t taskId);
  void RemoveTask(uint32_t taskId);
  // Marks a known task terminated; an unknown id is ignored.
  void TerminateTask(uint32_t taskId);
  // True when the task is absent or terminated.
  bool IsTaskTerminated(uint32_t taskId) const;
  // Task ids with their terminated flag, in ascending order.
  std::map<uint32_t, bool> Tasks() const;

  // The body of message 1320, {"1": event, "2": status}, made and serialised once for
  // any number of sessions: posting it to each costs no copy.
  using SharedBody = std::shared_ptr<const std::string>;
  static SharedBody NotifyBody(int32_t event, int32_t status);
  // Queues message 1320 with a body from NotifyBody.
  void PostNotify(const SharedBody& body) const;
  // Message 1320 {"1": event, "2": status}.
  void Notify(int32_t event, int32_t status) const;
  // Message 1500, short form {"1": task id, "2": status}.
  void Complete(uint32_t taskId, int32_t status) const;
  // Message 1500, long form {"1": task id, "2": encoded text or "", "3": number,
  // "4": status}.
  void Complete(uint32_t taskId, const std::optional<std::string_view>& text, uint32_t number,
                int32_t status) const;

  // The confirmation succeeded: what the session was told meanwhile is queued, in order,
  // and later messages go straight to the queue.
  void Confirm();
  // The session ends (destroyed, its channel gone, its confirmation failed).
  void End();
  bool ended() const { return ended_.load(); }
  // True the first time only: a gone channel is reported once per session.
  bool MarkChannelGone() const { return !channelGone_.exchange(true); }

 private:
  void Post(uint32_t messageId, SharedBody body) const;

  const std::string id_;
  mutable std::mutex lock_;
  const std::wstring channel_;
  const SessionToken token_;
  std::map<uint32_t, bool> tasks_;  // guarded by lock_
  const std::shared_ptr<ChannelQueue> queue_;
  std::atomic<bool> ended_{false};
  mutable std::atomic<bool> channelGone_{false};
  // Keeps posts in order with Confirm. Never taken with lock_ held; the queue's own lock
  // is taken inside it.
  mutable std::mutex postLock_;
  bool confirming_;                                      // guarded by postLock_
  mutable std::vector<ChannelQueue::Message> held_;      // guarded by postLock_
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
