// AuthClient: one account handle of the account stand-in.
//
// A client belongs to one namespace's record store (standin/auth/auth_store.h). Its
// subscriptions are served by one watcher thread of its own, started with the first
// subscription: it waits for registry change notifications on the namespace key and,
// after each, sends one notification to every subscription with the flags
//   0x20 (kServiceInfoChanged) when "BaseUrl", "FirstPairs", "SecondPairs" or "Error"
//        changed since the last pass, or-ed with
//   the value of "Notify" when one is stored (the value is then removed).
// Callbacks run on the watcher thread with the client's lock held, so Unsubscribe (and
// the destructor) wait for a running callback and none follows them. A callback may
// unsubscribe; destroying the client from its own callback is refused (IsWatcherThread).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "product/qn_orb_client_auth_32.h"
#include "standin/auth/auth_store.h"

namespace AuthStandin {

class AuthClient {
 public:
  explicit AuthClient(std::wstring keyPath) : keyPath_(std::move(keyPath)) {}
  ~AuthClient();
  AuthClient(const AuthClient&) = delete;
  AuthClient& operator=(const AuthClient&) = delete;

  int32_t Subscribe(OrbClientAuthNotificationCallback callback, void* userData);
  // Removes every subscription of this client.
  void Unsubscribe();
  const std::wstring& keyPath() const { return keyPath_; }
  bool IsWatcherThread() const { return watcher_.get_id() == std::this_thread::get_id(); }

  // Notifications sent by all clients of the process (one per subscription called).
  static int32_t NotificationsSent() { return notificationsSent_.load(); }
  // Subscriptions held by all clients of the process.
  static int32_t Subscriptions() { return subscriptions_.load(); }

 private:
  struct Subscription {
    OrbClientAuthNotificationCallback callback;
    void* userData;
  };

  void Watch();
  void Dispatch();

  const std::wstring keyPath_;
  std::recursive_mutex lock_;  // held while callbacks run
  std::vector<Subscription> subscriptionList_;
  Snapshot lastSeen_;
  HANDLE stopEvent_ = nullptr;
  std::thread watcher_;

  static std::atomic<int32_t> notificationsSent_;
  static std::atomic<int32_t> subscriptions_;
};

}  // namespace AuthStandin
