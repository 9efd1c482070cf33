#include "standin/vault/failure_switch.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/unique_resource.h"
#include "platform/encoding.h"

namespace VaultStandin {
namespace {

QnVarnResult ReadCode(const std::wstring& key, const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS) {
    return 0;
  }
  return value;
}

std::optional<std::string> ReadText(const std::wstring& key, const wchar_t* name) {
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(),
                   &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  return Qn::Utf16ToUtf8(value);
}

// What the switch key held when last read, kept until the registry says it may have
// changed or another key is set. The watch is on the nearest existing ancestor of the
// key, with its whole subtree: that sees a value of the key set or deleted as well as the
// key itself (or a missing ancestor) created or deleted, which a watch on the key alone
// would miss.
// Each call first consumes a pending notification (a wait of no time), so a change made
// before a call returned is seen by the next call. Where no watch can be set, every
// read goes to the registry.
class SwitchCache {
 public:
  static SwitchCache& Instance() {
    static SwitchCache cache;
    return cache;
  }

  // Taken by the next call; the cache follows then (Current), so a read under the old
  // key that is still running is answered but not kept.
  void SetKey(const wchar_t* key) {
    std::wstring next = key != nullptr && *key != L'\0' ? key : FailureSwitch::kDefaultKey;
    std::lock_guard lock(mutex_);
    requested_.swap(next);
  }

  QnVarnResult Code(const wchar_t* name) {
    return Cached(codes_, name, true, [](const std::wstring& key, const wchar_t* value) {
      return ReadCode(key, value);
    });
  }
  // Asked within a call that checked its code first, so the notification was consumed
  // at the start of the call; a change since lands as if just after the call's check.
  std::optional<std::string> Text(const wchar_t* name) {
    return Cached(texts_, name, false, [](const std::wstring& key, const wchar_t* value) {
      return ReadText(key, value);
    });
  }

 private:
  SwitchCache() : changed_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

  // The value of `name` from `values`, read with `read` when it is not cached for the
  // key of now. The registry is read outside the lock; a read that a change overtook
  // (the generation moved on) is answered but not kept.
  template <typename Value, typename Read>
  Value Cached(std::map<std::wstring, Value>& values, const wchar_t* name, bool consume,
               Read&& read) {
    std::wstring key;
    uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      key = requested_;
      if (!Current(key, consume)) return read(key, name);
      const auto it = values.find(name);
      if (it != values.end()) return it->second;
      generation = generation_;
    }
    Value value = read(key, name);
    std::lock_guard lock(mutex_);
    if (generation == generation_) values.emplace(name, value);
    return value;
  }

  // Whether the cache holds what `key` holds now; renews the watch and empties the
  // cache when the key named is another or (when `consume`) the registry reported a
  // change. The caller holds mutex_.
  bool Current(const std::wstring& key, bool consume) {
    if (!changed_) return false;
    if (watching_ && key == key_ &&
        (!consume || WaitForSingleObject(changed_.get(), 0) != WAIT_OBJECT_0)) {
      return true;
    }
    ++generation_;
    codes_.clear();
    texts_.clear();
    key_ = key;
    watching_ = Watch();
    return watching_;
  }

  // Arms a notification on the nearest existing ancestor of key_ (HKEY_CURRENT_USER at
  // the last), before anything is read under it, so that no change after the read is
  // missed. Thread-agnostic: the watch outlives the thread that armed it.
  bool Watch() {
    watched_.reset();
    std::wstring path = key_;
    for (;;) {
      const size_t separator = path.find_last_of(L'\\');
      path = separator == std::wstring::npos ? std::wstring() : path.substr(0, separator);
      HKEY opened = nullptr;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_NOTIFY, &opened) ==
          ERROR_SUCCESS) {
        watched_.reset(opened);
        break;
      }
      if (path.empty()) return false;
    }
    return RegNotifyChangeKeyValue(watched_.get(), TRUE,
                                   REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET |
                                       REG_NOTIFY_THREAD_AGNOSTIC,
                                   changed_.get(), TRUE) == ERROR_SUCCESS;
  }

  std::mutex mutex_;
  Qn::UniqueHandle changed_;
  Qn::UniqueRegKey watched_;
  bool watching_ = false;
  std::wstring requested_ = FailureSwitch::kDefaultKey;  // the key SetKey made the switch
  std::wstring key_;  // the key the cache and the watch are for
  uint64_t generation_ = 0;
  std::map<std::wstring, QnVarnResult> codes_;
  std::map<std::wstring, std::optional<std::string>> texts_;
};

}  // namespace

void FailureSwitch::SetKey(const wchar_t* keyBelowHKCU) {
  SwitchCache::Instance().SetKey(keyBelowHKCU);
}

QnVarnResult FailureSwitch::Check(const wchar_t* name) { return SwitchCache::Instance().Code(name); }

bool FailureSwitch::ForcedText(const wchar_t* name, std::string& text) {
  std::optional<std::string> forced = SwitchCache::Instance().Text(name);
  if (!forced) return false;
  text = std::move(*forced);
  return true;
}

}  // namespace VaultStandin
