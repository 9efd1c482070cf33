#include "service/client_channels.h"

#include <windows.h>

#include <utility>
#include <vector>

#include "service/channel_transport.h"

namespace Qn::Varn {

bool ClientChannels::CaseInsensitiveLess::operator()(const std::wstring& a,
                                                     const std::wstring& b) const {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

ClientChannels::ClientChannels(ChannelQueue::Transport transport,
                               ChannelQueue::ChannelGoneHandler onChannelGone,
                               ChannelQueue::Limits limits)
    : transport_(std::move(transport)), onChannelGone_(std::move(onChannelGone)), limits_(limits) {}

ClientChannels::~ClientChannels() { Shutdown(std::chrono::milliseconds(0)); }

ChannelQueue::Transport ClientChannels::IpcTransport(std::wstring namespaceName) {
  return [namespaceName = std::move(namespaceName)](const std::wstring& channel,
                                                    uint32_t messageId, const std::string& body) {
    return Ipc::SendBytesToChannel(namespaceName, channel, messageId, body);
  };
}

std::shared_ptr<ChannelQueue> ClientChannels::QueueFor(const std::wstring& channel) {
  std::vector<std::shared_ptr<ChannelQueue>> unused;  // destroyed (joined) after the lock
  std::lock_guard lock(mutex_);
  for (auto queue = queues_.begin(); queue != queues_.end();) {
    if (queue->second.use_count() == 1 && queue->second->idle() && queue->first != channel) {
      unused.push_back(std::move(queue->second));
      queue = queues_.erase(queue);
    } else {
      ++queue;
    }
  }
  std::shared_ptr<ChannelQueue>& queue = queues_[channel];
  if (!queue) {
    queue = std::make_shared<ChannelQueue>(channel, transport_, onChannelGone_, limits_);
    if (shutDown_) queue->Close(std::chrono::steady_clock::now());
  }
  return queue;
}

void ClientChannels::Shutdown(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  std::vector<std::shared_ptr<ChannelQueue>> queues;
  {
    std::lock_guard lock(mutex_);
    shutDown_ = true;
    for (auto& [channel, queue] : queues_) queues.push_back(queue);
  }
  for (const auto& queue : queues) queue->Close(deadline);
  for (const auto& queue : queues) queue->Join();
}

}  // namespace Qn::Varn
