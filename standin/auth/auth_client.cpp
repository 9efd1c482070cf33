/*
 * Turns changes of one registry key into callbacks on a thread of its own. Subscribe records a
 * first snapshot and starts that thread, Watch hands it over to the registry watch, and each
 * Dispatch compares the key with the last snapshot and calls the subscribers under the client's
 * lock.
 */
#include "standin/auth/auth_client.h"

#include "standin/common/registry_watch.h"

namespace AuthStandin {

namespace {

constexpr wchar_t kNotify[] = L"Notify";

}  // namespace

std::atomic<int32_t> AuthClient::notificationsSent_{0};
std::atomic<int32_t> AuthClient::subscriptions_{0};

AuthClient::~AuthClient() {
  if (watcher_.joinable()) {
    // Signal, join, then close: the watcher uses the event until it ends. The lock isn't taken
    // here, because a running Dispatch holds it and the join would wait forever.
    SetEvent(stopEvent_);
    watcher_.join();
  }
  if (stopEvent_ != nullptr) CloseHandle(stopEvent_);
  subscriptions_ -= static_cast<int32_t>(subscriptionList_.size());
}

int32_t AuthClient::Subscribe(OrbClientAuthNotificationCallback callback, void* userData) {
  if (callback == nullptr) return kInvalidArgument;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!watcher_.joinable()) {
    stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent_ == nullptr) return kStoreFailure;
    // Read before the thread starts, so values already stored don't count as a change.
    lastSeen_ = ReadSnapshot(keyPath_);
    // Nothing may escape a thread procedure.
    watcher_ = std::thread([this] {
      try {
        Watch();
      } catch (...) {
      }
    });
  }
  subscriptionList_.push_back(Subscription{callback, userData});
  ++subscriptions_;
  return kSuccess;
}

void AuthClient::Unsubscribe() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  subscriptions_ -= static_cast<int32_t>(subscriptionList_.size());
  subscriptionList_.clear();
}

void AuthClient::Dispatch() {
  // The mutex is recursive because a callback may call Subscribe or Unsubscribe on this same
  // thread.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  uint32_t flags = 0;
  Snapshot now = ReadSnapshot(keyPath_);
  if (!(now == lastSeen_)) {
    flags |= kOrbClientAuthServiceInfoChanged;
    lastSeen_ = std::move(now);
  }
  if (const auto requested = ReadNumber(keyPath_, kNotify)) {
    flags |= *requested;
    // Removed before the callbacks, so a later pass doesn't send the same flags again.
    DeleteValue(keyPath_, kNotify);
  }
  if (flags == 0) return;
  // By index, with a copy: a callback may unsubscribe (emptying the list) or subscribe.
  for (size_t i = 0; i < subscriptionList_.size(); ++i) {
    const Subscription subscription = subscriptionList_[i];
    subscription.callback(0, flags, 0, subscription.userData);
    ++notificationsSent_;
  }
}

void AuthClient::Watch() {
  StandinRegistry::WatchValues(keyPath_, stopEvent_, [this] { Dispatch(); });
}

}  // namespace AuthStandin
