/*
 * Reads settings straight from the registry and tells subscribers about changes. Create makes the
 * namespace key and hands out a store that keeps only its path; the first Subscribe starts a
 * thread that runs DispatchChanges through Watch. Each pass compares fresh readings with lastSeen
 * and calls back where they differ. One recursive lock covers the subscriptions and the callbacks,
 * so other threads wait for a pass while a callback can still subscribe or unsubscribe.
 */
#include "standin/velda/velda_store.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

#include "base/unique_resource.h"

namespace VeldaStandin {

namespace {

constexpr wchar_t kRoot[] = L"Software\\Quillon\\OrbVeldaStandin\\";

}  // namespace

// A backslash in the name would reach a key below another namespace, so it is refused like null.
// With L"tarn" the path becomes kRoot followed by tarn.
std::unique_ptr<VeldaStore> VeldaStore::Create(const wchar_t* namespaceName, Error& error) {
  error = Error::kInvalidArgument;
  if (namespaceName == nullptr || std::wcschr(namespaceName, L'\\') != nullptr) return nullptr;
  const std::wstring keyPath =
      std::wstring(kRoot) + (*namespaceName == L'\0' ? L"(empty)" : namespaceName);
  Qn::UniqueRegKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                      key.put(), nullptr) != ERROR_SUCCESS) {
    error = Error::kStoreFailure;
    return nullptr;
  }
  error = Error::kSuccess;
  return std::unique_ptr<VeldaStore>(new VeldaStore(keyPath));
}

// The thread uses the members through `this`, so it has to end before they go. lock_ is not taken
// here: a pass waiting for it could not finish, and join would hang.
VeldaStore::~VeldaStore() {
  if (watcher_.joinable()) {
    SetEvent(stopEvent_.get());
    watcher_.join();
  }
}

std::optional<StoredValue> VeldaStore::Read(const wchar_t* key) const {
  return StandinRegistry::ReadValue(keyPath_, key);
}

Error VeldaStore::ReadText(const wchar_t* key, std::wstring& value) const {
  if (key == nullptr) return Error::kInvalidArgument;
  const auto stored = Read(key);
  if (!stored) return Error::kNotFound;
  if (stored->type != REG_SZ && stored->type != REG_EXPAND_SZ) return Error::kWrongType;
  // The size is in bytes and may count terminators: L"on" stored with its null is 6 bytes, makes 3
  // characters and is trimmed to 2.
  value.assign(reinterpret_cast<const wchar_t*>(stored->data.data()),
               stored->data.size() / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return Error::kSuccess;
}

Error VeldaStore::ReadBool(const wchar_t* key, bool& value) const {
  if (key == nullptr) return Error::kInvalidArgument;
  const auto stored = Read(key);
  if (!stored) return Error::kNotFound;
  if (stored->type != REG_DWORD || stored->data.size() != sizeof(DWORD)) return Error::kWrongType;
  DWORD number = 0;
  std::memcpy(&number, stored->data.data(), sizeof(number));
  value = number != 0;
  return Error::kSuccess;
}

Error VeldaStore::Subscribe(const wchar_t* key, OrbVeldaChangeCallback callback,
                              void* userData) {
  if (key == nullptr || callback == nullptr) return Error::kInvalidArgument;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!watcher_.joinable()) {
    // Manual reset, so a stop stays visible to the thread whenever it next waits. It exists before
    // the thread, which takes its handle in Watch.
    stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent_) return Error::kStoreFailure;
    // Nothing may escape a thread procedure.
    watcher_ = std::thread([this] {
      try {
        Watch();
      } catch (...) {
      }
    });
  }
  // The present value becomes the baseline, so only later changes are reported. A repeated
  // subscription is added again and gets its own call.
  subscriptions_.push_back(Subscription{key, callback, userData, Read(key), false});
  return Error::kSuccess;
}

// Ends every entry with the same key, callback and user data, so one call undoes repeated
// subscriptions.
Error VeldaStore::Unsubscribe(const wchar_t* key, OrbVeldaChangeCallback callback,
                                void* userData) {
  if (key == nullptr) return Error::kInvalidArgument;
  std::lock_guard<std::recursive_mutex> guard(lock_);
  bool found = false;
  for (auto& s : subscriptions_) {
    if (!s.removed && s.key == key && s.callback == callback && s.userData == userData) {
      s.removed = true;
      found = true;
    }
  }
  // A callback of the running pass may unsubscribe: the pass erases after its walk.
  if (!dispatching_) std::erase_if(subscriptions_, [](const Subscription& s) { return s.removed; });
  return found ? Error::kSuccess : Error::kNotFound;
}

size_t VeldaStore::LiveSubscriptions() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return static_cast<size_t>(std::count_if(subscriptions_.begin(), subscriptions_.end(),
                                           [](const Subscription& s) { return !s.removed; }));
}

void VeldaStore::DispatchChanges() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // One reading per key for the whole pass, so every subscriber of a key sees the same
  // sequence of values even while the setting keeps changing.
  std::vector<std::pair<std::wstring, std::optional<StoredValue>>> snapshot;
  for (const auto& subscription : subscriptions_) {
    const bool known = std::any_of(snapshot.begin(), snapshot.end(),
                                   [&](const auto& entry) { return entry.first == subscription.key; });
    if (!known) snapshot.emplace_back(subscription.key, Read(subscription.key.c_str()));
  }
  dispatching_ = true;
  // Subscriptions made by a callback of this pass wait for the next one.
  const size_t count = subscriptions_.size();
  // Walks by index: a callback may append and move the elements, but nothing is erased while
  // dispatching_ is set, so positions hold.
  for (size_t i = 0; i < count; ++i) {
    Subscription& subscription = subscriptions_[i];
    if (subscription.removed) continue;
    auto now = std::find_if(snapshot.begin(), snapshot.end(), [&](const auto& entry) {
                 return entry.first == subscription.key;
               })->second;
    if (now == subscription.lastSeen) continue;
    // Stored before the callback, since a subscription made there may move the vector and leave
    // this reference dangling.
    subscription.lastSeen = now;
    // Type 0 with a null value stands for a deleted setting and also for one that is neither text
    // nor a four-byte number.
    int32_t type = 0;
    const void* value = nullptr;
    bool flag = false;
    std::wstring text;
    if (now && now->type == REG_DWORD && now->data.size() == sizeof(DWORD)) {
      DWORD number = 0;
      std::memcpy(&number, now->data.data(), sizeof(number));
      flag = number != 0;
      type = OrbVeldaValueType_Boolean;
      // Points at a local, so the value holds only until the callback returns. A number going from
      // 1 to 2 is reported too, with true both times, because the raw data is compared.
      value = &flag;
    } else if (now && (now->type == REG_SZ || now->type == REG_EXPAND_SZ)) {
      text.assign(reinterpret_cast<const wchar_t*>(now->data.data()),
                  now->data.size() / sizeof(wchar_t));
      while (!text.empty() && text.back() == L'\0') text.pop_back();
      type = OrbVeldaValueType_Text;
      value = text.c_str();
    }
    // Copies: a callback that subscribes may move the vector's elements.
    const std::wstring key = subscription.key;
    const OrbVeldaChangeCallback callback = subscription.callback;
    callback(key.c_str(), type, value, subscription.userData);
  }
  dispatching_ = false;
  std::erase_if(subscriptions_, [](const Subscription& s) { return s.removed; });
}

void VeldaStore::Watch() {
  StandinRegistry::WatchValues(keyPath_, stopEvent_.get(), [this] { DispatchChanges(); });
}

}  // namespace VeldaStandin
