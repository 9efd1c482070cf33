// HeldChannels: client channels that hang, behind the plug-in's real channel queues.
//
// It wraps the transport the plug-in's channel senders use (VarnApiPlugin::
// ClientTransport). A message to a channel the test holds is recorded, then its send
// waits until the test releases the channel, and answers the result the test chose for
// it (QnIPC_Ok by default, QnIPC_NoSuchChannel for a client that is gone, ...). Every
// other channel is sent to for real. A client that answers slowly or vanishes for real
// is a PluginClient (SetDelay, StopServing).
//
// The state is shared with the transports handed out, which may outlive a test's
// plug-in; ReleaseAll (also on destruction) lets every waiting send go.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "service/channel_queue.h"

namespace TestSupport {

class HeldChannels {
 public:
  using Received = std::vector<std::pair<uint32_t, nlohmann::json>>;

  HeldChannels();
  ~HeldChannels();
  HeldChannels(const HeldChannels&) = delete;
  HeldChannels& operator=(const HeldChannels&) = delete;

  // `real` for every channel not held.
  Qn::Varn::ChannelQueue::Transport Wrap(Qn::Varn::ChannelQueue::Transport real) const;

  // From now on, sends to `channel` wait until Release; what was received is forgotten.
  void Hold(const std::wstring& channel, uint32_t result = 0);
  // The waiting send and every later one answer `result` at once.
  void Release(const std::wstring& channel);
  void ReleaseAll();

  // True once a send to `channel` waits (within `timeoutMs`).
  bool WaitHolding(const std::wstring& channel, DWORD timeoutMs = 20000) const;
  // True once `count` messages were received on `channel` (within `timeoutMs`).
  bool WaitReceived(const std::wstring& channel, size_t count, DWORD timeoutMs = 20000) const;
  // True while a send to `channel` waits.
  bool Holding(const std::wstring& channel) const;
  Received ReceivedBy(const std::wstring& channel) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace TestSupport
