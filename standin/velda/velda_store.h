// VeldaStore: one open handle of the settings stand-in.
//
// Settings of a namespace live in the registry under HKEY_CURRENT_USER
// "Software\Quillon\OrbVeldaStandin\<namespace>" ("(empty)" for the empty namespace), one
// value per setting: REG_SZ for text, REG_DWORD (0 or 1) for a boolean. Tests and the
// demo set and delete them from outside the process with ordinary registry writes.
//
// Subscriptions are watched by one thread of the store, started with the first
// subscription: it waits for registry change notifications on the namespace key and
// calls the callback of every subscription whose setting changed (value type 1 text,
// 5 boolean, 0 deleted). Unsubscribe and the destructor wait for a callback that is
// running, so none follows them. Inside a callback Unsubscribe takes effect at once;
// closing the handle there is refused (IsWatcherThread).
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "product/qn_orb_velda_32.h"
#include "standin/common/registry_watch.h"

namespace VeldaStandin {

enum Error : int32_t {
  kSuccess = 0,
  kInvalidArgument = 1,
  kWrongType = 2,
  kStoreFailure = 3,
  kNotFound = 10,
};

// A setting as stored: its registry type and data.
using StoredValue = StandinRegistry::RawValue;

class VeldaStore {
 public:
  // Opens (creating when needed) the namespace's key; nullopt-like failure through error.
  static VeldaStore* Open(const wchar_t* namespaceName, int32_t* error);
  ~VeldaStore();
  VeldaStore(const VeldaStore&) = delete;
  VeldaStore& operator=(const VeldaStore&) = delete;

  int32_t ReadText(const wchar_t* key, std::wstring& value) const;
  int32_t ReadBool(const wchar_t* key, bool& value) const;

  int32_t Subscribe(const wchar_t* key, OrbVeldaChangeCallback callback, void* userData);
  int32_t Unsubscribe(const wchar_t* key, OrbVeldaChangeCallback callback, void* userData);
  bool IsWatcherThread() const { return watcher_.get_id() == std::this_thread::get_id(); }

 private:
  explicit VeldaStore(std::wstring keyPath) : keyPath_(std::move(keyPath)) {}
  std::optional<StoredValue> Read(const wchar_t* key) const;
  void Watch();
  void DispatchChanges();

  struct Subscription {
    std::wstring key;
    OrbVeldaChangeCallback callback;
    void* userData;
    std::optional<StoredValue> lastSeen;
    bool removed = false;  // unsubscribed during a dispatch pass; erased after it
  };

  const std::wstring keyPath_;
  std::recursive_mutex lock_;  // held while callbacks run
  std::vector<Subscription> subscriptions_;
  bool dispatching_ = false;  // a pass is walking subscriptions_ (watcher thread only)
  HANDLE stopEvent_ = nullptr;
  std::thread watcher_;
};

}  // namespace VeldaStandin
