// NotifySubscription: the notify callback and context of one open storage.
//
// Deliver runs on the dispatcher thread and calls the callback that is current at that
// moment, holding no lock while it runs. Set and Close replace the callback; once they
// return, the old context is never called again: they wait for a delivery of it that
// is running, unless they are called from inside that very delivery (then the delivery
// simply is the last one). After Close nothing is delivered any more.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "product/qn_varnlib_32.h"

namespace VaultStandin {

class NotifySubscription {
 public:
  void Set(QnVarnNotifyCallback callback, void* context);
  void Close();
  void Deliver(int32_t event, QnVarnResult code);

 private:
  void WaitForDeliveryLocked(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable idle_;
  QnVarnNotifyCallback callback_ = nullptr;
  void* context_ = nullptr;
  bool closed_ = false;
  bool delivering_ = false;
  DWORD deliveringThread_ = 0;
};

}  // namespace VaultStandin
