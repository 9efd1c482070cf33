// ClientChannels: the plug-in's one queue per client channel (ChannelQueue), made on
// first use and shared by every session on that channel, so that all that the plug-in
// tells a channel leaves in one order, whichever session it is for.
//
// Contract:
// - QueueFor answers the same queue for the same channel name (compared as the IPC
//   library compares names, without regard to letter case) for as long as anything
//   holds it; a queue that nobody holds and that is idle is let go on a later call.
// - Shutdown closes every queue: what is queued may still be sent for `grace`, then it
//   is dropped; Shutdown returns when every sender has ended, at most `grace` plus one
//   send (the IPC library's timeout) later. Queues made afterwards take nothing.
// - Thread-safe; its lock is taken after every plug-in lock and before a queue's own.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "service/channel_queue.h"

namespace Qn::Varn {

class ClientChannels {
 public:
  ClientChannels(ChannelQueue::Transport transport, ChannelQueue::ChannelGoneHandler onChannelGone,
                 ChannelQueue::Limits limits = ChannelQueue::kDefaultLimits);
  ClientChannels(const ClientChannels&) = delete;
  ClientChannels& operator=(const ClientChannels&) = delete;
  // Shuts down with no grace.
  ~ClientChannels();

  // The IPC library's send in `namespaceName` (Ipc::SendToChannelForResult).
  static ChannelQueue::Transport IpcTransport(std::wstring namespaceName);

  std::shared_ptr<ChannelQueue> QueueFor(const std::wstring& channel);
  void Shutdown(std::chrono::milliseconds grace);

 private:
  struct CaseInsensitiveLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
  };

  const ChannelQueue::Transport transport_;
  const ChannelQueue::ChannelGoneHandler onChannelGone_;
  const ChannelQueue::Limits limits_;
  std::mutex mutex_;
  std::map<std::wstring, std::shared_ptr<ChannelQueue>, CaseInsensitiveLess> queues_;  // guarded by mutex_
  bool shutDown_ = false;  // guarded by mutex_
};

}  // namespace Qn::Varn
