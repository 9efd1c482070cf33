/*
 * Keeps the open storages under numeric handles and, separately, the set of path keys in use. An
 * open goes through PathKey, Reserve and Add; a close goes through Remove and then Release with
 * the key that Remove answered. Add and Remove leave the reservations alone, so an open that fails
 * after Reserve must call Release itself.
 */
#include "standin/vault/storage_registry.h"

#include <windows.h>

#include <utility>

namespace VaultStandin {

StorageRegistry& StorageRegistry::Instance() {
  // Never destroyed: callbacks on the dispatcher thread may outlive static objects.
  static StorageRegistry* const instance = new StorageRegistry();
  return *instance;
}

std::wstring StorageRegistry::PathKey(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return std::wstring();
  std::wstring full(needed, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // The first call counts the terminator and the second does not: a four-character path needs 5
  // and then answers 4. A length of needed or more means the result no longer fits, as when the
  // working folder changed between the calls.
  if (length == 0 || length >= needed) return std::wstring();
  full.resize(length);
  // Lower case by kernel32's invariant mapping rather than user32's CharLowerBuffW:
  // importing user32 made loading this library cost about 30 ms more under Wine, a
  // third of the plug-in's start-up.
  std::wstring lower(full.size(), L'\0');
  if (!full.empty() &&
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, full.c_str(), static_cast<int>(full.size()),
                    lower.data(), static_cast<int>(lower.size()), nullptr, nullptr, 0) == 0) {
    return std::wstring();
  }
  return lower;
}

bool StorageRegistry::Reserve(const std::wstring& pathKey) {
  std::lock_guard lock(mutex_);
  // Test and insertion happen under one lock, so of two concurrent opens of a path only one gets
  // true.
  return reserved_.insert(pathKey).second;
}

void StorageRegistry::Release(const std::wstring& pathKey) {
  std::lock_guard lock(mutex_);
  reserved_.erase(pathKey);
}

QnVarnStorageHandle StorageRegistry::Add(std::shared_ptr<OpenStorage> storage,
                                         const std::wstring& pathKey) {
  std::lock_guard lock(mutex_);
  // Steps over 0 and over handles still in the table, should the counter ever wrap.
  do {
    ++lastHandle_;
  } while (lastHandle_ == 0 || storages_.contains(lastHandle_));
  storages_[lastHandle_] = Slot{std::move(storage), pathKey};
  return lastHandle_;
}

std::shared_ptr<OpenStorage> StorageRegistry::Find(QnVarnStorageHandle handle) {
  std::lock_guard lock(mutex_);
  const auto it = storages_.find(handle);
  // The caller gets shared ownership, so the storage stays alive even if another thread removes
  // the handle meanwhile.
  return it != storages_.end() ? it->second.storage : nullptr;
}

std::shared_ptr<OpenStorage> StorageRegistry::Remove(QnVarnStorageHandle handle,
                                                     std::wstring& pathKey) {
  std::lock_guard lock(mutex_);
  const auto it = storages_.find(handle);
  if (it == storages_.end()) return nullptr;
  std::shared_ptr<OpenStorage> storage = std::move(it->second.storage);
  pathKey = std::move(it->second.pathKey);
  storages_.erase(it);
  return storage;
}

size_t StorageRegistry::OpenCount() {
  std::lock_guard lock(mutex_);
  return storages_.size();
}

}  // namespace VaultStandin
