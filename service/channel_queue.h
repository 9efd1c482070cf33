// ChannelQueue: the messages waiting for one client channel, and the one thread that
// sends them.
//
// Contract:
// - Only the queue's sender sends to its channel, one message at a time, in the order
//   the messages were posted. Post never waits for a client: it may be called under any
//   plug-in lock (lock_order.h), from any thread, the vault library's included.
// - The sender is a thread of the queue's own, started when a message arrives at an
//   empty queue and ended when the queue is empty again, so a channel that hangs holds
//   only its own sender; every other channel goes on.
// - A message whose session has ended (Session::End) is dropped, not sent: what a
//   session was told never reaches a successor under the same id on the same channel.
// - The queue is bounded (Limits: messages and bytes). A message that does not fit is
//   dropped; the first drop of an episode is logged at level 3 with the channel's name,
//   and the episode ends when the queue has emptied.
// - A send that finds the channel gone (QnIPC_NoSuchChannel) is reported once per
//   session to the channel-gone handler, on the sender thread.
// - A message may carry a DeliveryReceipt, through which the one thread that needs the
//   send's result (a session's confirmation, message 989) waits for that message alone,
//   with a bound: a message not yet sent by then is withdrawn.
// - Close(deadline) stops taking messages; what is queued is still sent until the
//   deadline and dropped after it. Join waits for the sender thread to end, which takes
//   at most until the deadline plus one send (the IPC library's timeout). The owner
//   joins before it unloads the code the sender runs.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/unique_resource.h"

namespace Qn::Varn {

class Session;

// The result of one message that a thread waits for.
class DeliveryReceipt {
 public:
  // The IPC library's result of the send (QnIPC_Result), or none when the message was
  // not sent within `limit` of this call (it is then withdrawn and never sent) or was
  // dropped. A send that had begun by then is waited for to its end.
  std::optional<uint32_t> Wait(std::chrono::milliseconds limit);

 private:
  friend class ChannelQueue;
  enum class State { kQueued, kSending, kDone, kWithdrawn };
  // False when the waiter withdrew the message; else the send may begin.
  [[nodiscard]]
  bool BeginSending();
  void Finish(std::optional<uint32_t> result);

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kQueued;      // guarded by mutex_
  std::optional<uint32_t> result_;    // guarded by mutex_
};

class ChannelQueue {
 public:
  // Sends one message (compact JSON bytes) to a channel and answers the IPC library's
  // result (QnIPC_Result); may wait up to the library's send timeout.
  using Transport =
      std::function<uint32_t(const std::wstring& channel, uint32_t messageId, const std::string& body)>;
  // Told, once per session, that a send for `session` found the channel gone.
  using ChannelGoneHandler = std::function<void(const std::shared_ptr<const Session>& session)>;
  struct Limits {
    size_t maxMessages;
    size_t maxBytes;
  };
  // 4,096 messages or 4 MiB of bodies, whichever comes first: far more than any client
  // that serves its channel ever has waiting (events and completions are a few dozen
  // bytes), and a bound on what a client that never answers can make the plug-in keep.
  static constexpr Limits kDefaultLimits{4096, 4 * 1024 * 1024};

  struct Message {
    uint32_t id;
    std::shared_ptr<const std::string> body;  // never null
    // The session the message is for; null for none. Its end drops the message.
    std::shared_ptr<const Session> session;
    // Set when a thread waits for this message's result.
    std::shared_ptr<DeliveryReceipt> receipt;
  };

  ChannelQueue(std::wstring channel, Transport transport, ChannelGoneHandler onChannelGone,
               Limits limits = kDefaultLimits);
  ChannelQueue(const ChannelQueue&) = delete;
  ChannelQueue& operator=(const ChannelQueue&) = delete;
  // Closes at once and joins.
  ~ChannelQueue();

  const std::wstring& channel() const { return channel_; }

  // Queues `message` and starts the sender if it is idle. False when it was dropped
  // (the queue is full or closed, or no sender could be started); its receipt then
  // finishes with no result.
  [[nodiscard]]
  bool Post(Message message);

  // True while nothing is queued or being sent.
  bool idle() const;

  void Close(std::chrono::steady_clock::time_point deadline);
  void Join();

 private:
  static DWORD WINAPI SenderMain(void* queue);
  // Answers the receipts of `messages`, which are never sent, and forgets them.
  static void FinishUnsent(std::deque<Message>& messages);
  void SendAll();
  [[nodiscard]]
  bool StartSender();
  std::optional<Message> Next();

  const std::wstring channel_;
  const Transport transport_;
  const ChannelGoneHandler onChannelGone_;
  const Limits limits_;

  mutable std::mutex mutex_;
  std::deque<Message> messages_;  // guarded by mutex_
  size_t bytes_ = 0;              // guarded by mutex_: the bodies queued
  bool sending_ = false;          // guarded by mutex_: a sender thread runs
  bool dropping_ = false;         // guarded by mutex_: an overflow episode is on
  bool closed_ = false;           // guarded by mutex_
  std::chrono::steady_clock::time_point deadline_;  // guarded by mutex_, once closed

  // The sender thread last started; only the thread that set sending_ replaces it.
  std::mutex threadMutex_;
  UniqueHandle thread_;  // guarded by threadMutex_
};

}  // namespace Qn::Varn
