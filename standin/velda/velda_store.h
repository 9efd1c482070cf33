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
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_resource.h"
#include "product/qn_orb_velda_32.h"
#include "standin/common/registry_watch.h"

namespace VeldaStandin {

// The library's error numbers; the exports pass them on as int32_t (ErrorNumber).
enum class Error : int32_t {
  kSuccess = 0,
  kInvalidArgument = 1,
  kWrongType = 2,
  kStoreFailure = 3,
  kNotFound = 10,
};

constexpr int32_t ErrorNumber(Error error) { return static_cast<int32_t>(error); }

// A setting as stored: its registry type and data.
using StoredValue = StandinRegistry::RawValue;

class VeldaStore {
 public:
  // A store on the namespace's key (created when needed), or null with the reason in
  // `error`.
  static std::unique_ptr<VeldaStore> Create(const wchar_t* namespaceName, Error& error);
  ~VeldaStore();
  VeldaStore(const VeldaStore&) = delete;
  VeldaStore& operator=(const VeldaStore&) = delete;

  Error ReadText(const wchar_t* key, std::wstring& value) const;
  Error ReadBool(const wchar_t* key, bool& value) const;

  Error Subscribe(const wchar_t* key, OrbVeldaChangeCallback callback, void* userData);
  Error Unsubscribe(const wchar_t* key, OrbVeldaChangeCallback callback, void* userData);
  bool IsWatcherThread() const { return watcher_.get_id() == std::this_thread::get_id(); }
  // Subscriptions made and not yet unsubscribed; waits for a callback that is running.
  size_t LiveSubscriptions() const;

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
  mutable std::recursive_mutex lock_;  // held while callbacks run
  std::vector<Subscription> subscriptions_;
  bool dispatching_ = false;  // a pass is walking subscriptions_ (watcher thread only)
  Qn::UniqueHandle stopEvent_;
  std::thread watcher_;
};

}  // namespace VeldaStandin
