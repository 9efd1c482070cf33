// InstancePolicy: how many pipe instances of one channel listen for clients, and when
// the pipe server makes one more, lets a finished one listen again, or closes spares.
//
// Instances are kept listening so that a burst of clients finds one each without a
// retry. The count of listeners includes instances whose connect has completed but is
// still queued on the port behind other work (up to one per waiting client), so a connect
// taken from the port makes a new instance while fewer than kBurstListeners are counted:
// room for a crowd of 200 clients with free instances to spare. The sweeper keeps at
// least kMinListeners. A finished connection listens again on its instance while the
// channel has at most kMaxInstances: closing instances under load made a crowd of clients
// find the channel busy and poll. Listeners beyond kListeners are closed once no client
// has connected for kIdleTrimMs.
//
// Retiring listeners (whose connect is being cancelled) still count as listening until
// their completion arrives, but never as live ones: their completions may wait behind
// other work, and counting them at every sweep would cancel every listener.
//
// It only counts and decides; the server does the pipe work. Not safe for concurrent use:
// the server calls it with its lock held. Times are milliseconds of GetTickCount64.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QnIpcStandin {

class InstancePolicy {
 public:
  // Listeners made when the channel starts, and the spares kept once a crowd has gone.
  static constexpr uint32_t kListeners = 64;
  // The fewest live listeners a sweep leaves without making another.
  static constexpr uint32_t kMinListeners = 32;
  // A connect makes a new listener while fewer live ones than this are counted.
  static constexpr uint32_t kBurstListeners = 256;
  // No new listener beyond this many instances; a finished one at most this many listens
  // again.
  static constexpr size_t kMaxInstances = 512;
  // How long without a connect before spares are closed.
  static constexpr uint64_t kIdleTrimMs = 1000;

  // An instance starts listening.
  void OnListening() { ++listening_; }
  // A listening instance stops: `retiring` when it was marked by RetireOne.
  void OnListenEnded(bool retiring);
  // A client connected at `now`.
  void OnConnect(uint64_t now) { lastConnect_ = now; }
  // A listening instance is marked retiring; its connect is cancelled by the caller.
  void RetireOne() { ++retiring_; }

  // A connect was taken and the channel has `instances`: whether to make one more listener.
  bool AddsOnConnect(size_t instances) const;
  // At a sweep at `now`: how many listeners to retire (spares of a crowd that has gone).
  uint32_t SparesAt(uint64_t now) const;
  // At a sweep: whether fewer live listeners are left than kMinListeners.
  bool NeedsTopUp() const;
  // A finished connection of a channel with `instances`: whether it listens again.
  bool ListensAgain(size_t instances) const { return instances <= kMaxInstances; }

 private:
  uint32_t Live() const { return listening_ - retiring_; }

  uint32_t listening_ = 0;
  uint32_t retiring_ = 0;  // of listening_: those whose connect is being cancelled
  uint64_t lastConnect_ = 0;  // when a client last connected
};

}  // namespace QnIpcStandin
