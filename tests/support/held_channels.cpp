#include "tests/support/held_channels.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

namespace TestSupport {

struct HeldChannels::State {
  struct Channel {
    bool open = true;
    int waiting = 0;
    uint32_t result = 0;
    Received received;
  };
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::map<std::wstring, Channel> channels;  // the channels held at some point

  template <class Predicate>
  bool WaitFor(DWORD timeoutMs, Predicate done) const {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
  }
};

HeldChannels::HeldChannels() : state_(std::make_shared<State>()) {}

HeldChannels::~HeldChannels() { ReleaseAll(); }

Qn::Varn::ChannelQueue::Transport HeldChannels::Wrap(
    Qn::Varn::ChannelQueue::Transport real) const {
  return [state = state_, real = std::move(real)](const std::wstring& channel, uint32_t id,
                                                  const std::string& body) -> uint32_t {
    std::unique_lock lock(state->mutex);
    const auto held = state->channels.find(channel);
    if (held == state->channels.end()) {
      lock.unlock();
      return real(channel, id, body);
    }
    State::Channel& record = held->second;
    record.received.emplace_back(id, nlohmann::json::parse(body));
    ++record.waiting;
    state->changed.notify_all();
    state->changed.wait(lock, [&] { return record.open; });
    --record.waiting;
    state->changed.notify_all();
    return record.result;
  };
}

void HeldChannels::Hold(const std::wstring& channel, uint32_t result) {
  std::lock_guard lock(state_->mutex);
  State::Channel& record = state_->channels[channel];
  record.open = false;
  record.result = result;
  record.received.clear();
}

void HeldChannels::Release(const std::wstring& channel) {
  std::lock_guard lock(state_->mutex);
  state_->channels[channel].open = true;
  state_->changed.notify_all();
}

void HeldChannels::ReleaseAll() {
  std::lock_guard lock(state_->mutex);
  for (auto& [name, record] : state_->channels) record.open = true;
  state_->changed.notify_all();
}

bool HeldChannels::WaitHolding(const std::wstring& channel, DWORD timeoutMs) const {
  return state_->WaitFor(timeoutMs, [&] {
    const auto held = state_->channels.find(channel);
    return held != state_->channels.end() && held->second.waiting > 0;
  });
}

bool HeldChannels::WaitReceived(const std::wstring& channel, size_t count, DWORD timeoutMs) const {
  return state_->WaitFor(timeoutMs, [&] {
    const auto held = state_->channels.find(channel);
    return held != state_->channels.end() && held->second.received.size() >= count;
  });
}

bool HeldChannels::Holding(const std::wstring& channel) const {
  std::lock_guard lock(state_->mutex);
  const auto held = state_->channels.find(channel);
  return held != state_->channels.end() && held->second.waiting > 0;
}

HeldChannels::Received HeldChannels::ReceivedBy(const std::wstring& channel) const {
  std::lock_guard lock(state_->mutex);
  const auto held = state_->channels.find(channel);
  return held != state_->channels.end() ? held->second.received : Received{};
}

}  // namespace TestSupport
