#include "service/session.h"

#include <utility>

#include "service/ipc_channel.h"
#include "service/ipc_ids.h"

namespace Qn::Varn {

Session::Session(std::string id, std::wstring channel, SessionToken token,
                 std::shared_ptr<ChannelQueue> queue, Start start)
    : id_(std::move(id)),
      channel_(std::move(channel)),
      token_(token),
      queue_(std::move(queue)),
      confirming_(start == Start::kConfirming) {}

bool Session::AddTask(uint32_t taskId) {
  std::lock_guard lock(lock_);
  // emplace leaves an existing entry alone: a second add of an id returns false and keeps its
  // termination flag.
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
  // A removed or unknown task counts as terminated, so work that polls after RemoveTask is told to
  // stop.
  return task == tasks_.end() || task->second;
}

std::map<uint32_t, bool> Session::Tasks() const {
  std::lock_guard lock(lock_);
  return tasks_;
}

Session::SharedBody Session::NotifyBody(int32_t event, int32_t status) {
  return std::make_shared<const std::string>(
      Ipc::CompactJson(nlohmann::json{{"1", event}, {"2", status}}));
}

void Session::PostNotify(const SharedBody& body) const {
  Post(Ipc::MessageId::kEventNotification, body);
}

void Session::Notify(int32_t event, int32_t status) const {
  PostNotify(NotifyBody(event, status));
}

void Session::Complete(uint32_t taskId, int32_t status) const {
  Post(Ipc::MessageId::kAsyncCompletion,
       std::make_shared<const std::string>(Ipc::CompactJson({{"1", taskId}, {"2", status}})));
}

void Session::Complete(uint32_t taskId, const std::optional<std::string_view>& text,
                       uint32_t number, int32_t status) const {
  Post(Ipc::MessageId::kAsyncCompletion,
       std::make_shared<const std::string>(
           Ipc::CompactJson({{"1", taskId},
                             {"2", text ? EncodeSecret(*text, *this) : std::string()},
                             {"3", number},
                             {"4", status}})));
}

void Session::Post(uint32_t messageId, SharedBody body) const {
  if (!queue_ || ended()) return;
  ChannelQueue::Message message{messageId, std::move(body), weak_from_this().lock(), nullptr};
  std::lock_guard lock(postLock_);
  if (confirming_) {
    held_.push_back(std::move(message));
    return;
  }
  (void)queue_->Post(std::move(message));
}

void Session::Confirm() {
  std::lock_guard lock(postLock_);
  confirming_ = false;
  if (!queue_ || ended()) {
    held_.clear();
    return;
  }
  for (ChannelQueue::Message& message : held_) (void)queue_->Post(std::move(message));
  held_.clear();
}

void Session::End() {
  ended_ = true;
  std::lock_guard lock(postLock_);
  held_.clear();
}

}  // namespace Qn::Varn
