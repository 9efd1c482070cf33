#include "service/session.h"

#include <utility>
#include <vector>

#include "product/qn_orb_ipc_32.h"
#include "service/ipc_channel.h"
#include "service/ipc_ids.h"

namespace Qn::Varn {

Session::Session(std::wstring namespaceName, std::string id, std::wstring channel,
                 SessionToken token, ChannelSender sender, ChannelGoneHandler onChannelGone)
    : namespace_(std::move(namespaceName)),
      id_(std::move(id)),
      channel_(std::move(channel)),
      token_(token),
      sender_(std::move(sender)),
      onChannelGone_(std::move(onChannelGone)) {}

bool Session::AddTask(uint32_t taskId) {
  std::lock_guard lock(lock_);
  return tasks_.emplace(taskId, false).second;
}

void Session::RemoveTask(uint32_t taskId) {
  std::lock_guard lock(lock_);
  tasks_.erase(taskId);
}

void Session::TerminateTask(uint32_t taskId) {
  std::lock_guard lock(lock_);
  if (auto task = tasks_.find(taskId); task != tasks_.end()) task->second = true;
}

bool Session::IsTaskTerminated(uint32_t taskId) const {
  std::lock_guard lock(lock_);
  auto task = tasks_.find(taskId);
  return task == tasks_.end() || task->second;
}

std::map<uint32_t, bool> Session::Tasks() const {
  std::lock_guard lock(lock_);
  return tasks_;
}

Session::SharedBody Session::NotifyBody(int32_t event, int32_t status) {
  return std::make_shared<const nlohmann::json>(nlohmann::json{{"1", event}, {"2", status}});
}

void Session::PostNotify(const SharedBody& body) const { Post(Ipc::kEventNotification, body); }

void Session::Notify(int32_t event, int32_t status) const {
  PostNotify(NotifyBody(event, status));
  Flush();
}

void Session::Complete(uint32_t taskId, int32_t status) const {
  Send(Ipc::kAsyncCompletion, {{"1", taskId}, {"2", status}});
}

void Session::Complete(uint32_t taskId, const std::optional<std::string_view>& text,
                       uint32_t number, int32_t status) const {
  Send(Ipc::kAsyncCompletion, {{"1", taskId},
                               {"2", text ? EncodeSecret(*text, *this) : std::string()},
                               {"3", number},
                               {"4", status}});
}

void Session::Post(uint32_t messageId, SharedBody body) const {
  std::lock_guard lock(outboxLock_);
  outbox_.push_back({messageId, std::move(body)});
}

void Session::Send(uint32_t messageId, nlohmann::json body) const {
  Post(messageId, std::make_shared<const nlohmann::json>(std::move(body)));
  Flush();
}

void Session::Flush() const {
  std::unique_lock lock(outboxLock_);
  if (sending_) return;
  sending_ = true;
  // Cleared on every way out, so that a failed send never stops the session's messages.
  struct SendingFlag {
    std::unique_lock<std::mutex>& lock;
    bool& sending;
    ~SendingFlag() {
      if (!lock.owns_lock()) lock.lock();
      sending = false;
    }
  } flag{lock, sending_};
  while (!outbox_.empty()) {
    const Outgoing next = std::move(outbox_.front());
    outbox_.pop_front();
    lock.unlock();
    const uint32_t result = Deliver(next);
    if (result == QnIPC_NoSuchChannel && !channelGone_.exchange(true) && onChannelGone_) {
      onChannelGone_(weak_from_this());
    }
    lock.lock();
  }
}

uint32_t Session::Deliver(const Outgoing& message) const {
  if (sender_) return sender_(channel_, message.messageId, *message.body);
  return Ipc::SendToChannelForResult(namespace_, channel_, message.messageId, *message.body);
}

}  // namespace Qn::Varn
