/*
 * Hands events to one replaceable callback, copied under the mutex and called without it; the
 * delivering flag and thread id let Set and Close wait until a running call has ended.
 */
#include "standin/vault/notify_subscription.h"

namespace VaultStandin {

void NotifySubscription::WaitForDeliveryLocked(std::unique_lock<std::mutex>& lock) {
  // A callback may call Set or Close itself; waiting here for its own delivery to end would
  // deadlock.
  if (deliveringThread_ == GetCurrentThreadId()) return;
  idle_.wait(lock, [this] { return !delivering_; });
}

void NotifySubscription::Set(QnVarnNotifyCallback callback, void* context) {
  std::unique_lock lock(mutex_);
  callback_ = callback;
  context_ = context;
  WaitForDeliveryLocked(lock);
}

void NotifySubscription::Close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  callback_ = nullptr;
  context_ = nullptr;
  WaitForDeliveryLocked(lock);
}

void NotifySubscription::Deliver(int32_t event, QnVarnResult code) {
  QnVarnNotifyCallback callback = nullptr;
  void* context = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || callback_ == nullptr) return;
    callback = callback_;
    context = context_;
    delivering_ = true;
    deliveringThread_ = GetCurrentThreadId();
  }
  try {
    callback(context, event, code);
  } catch (...) {
    // A foreign callback that throws ends its own delivery, not the library.
  }
  // Reached after a throw as well; otherwise a waiting Set or Close would sleep forever.
  std::lock_guard lock(mutex_);
  delivering_ = false;
  deliveringThread_ = 0;
  idle_.notify_all();
}

}  // namespace VaultStandin
