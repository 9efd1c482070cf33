// StorageRegistry: the process's table of open storages by handle. Handles count up
// from 1 and are not given out again while the process lives (0 never), so a closed
// handle stays unknown. A path is reserved for the whole time between the start of an
// open and the close, so one file is never open twice in this process. Safe for
// concurrent use; the table's mutex is held only for the table itself.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "product/qn_varnlib_32.h"
#include "standin/vault/open_storage.h"

namespace VaultStandin {

class StorageRegistry {
 public:
  static StorageRegistry& Instance();

  // The full, case-folded form of `path` under which it is reserved; empty when the
  // path cannot be resolved.
  static std::wstring PathKey(const std::wstring& path);

  // False when the key is reserved already.
  bool Reserve(const std::wstring& pathKey);
  void Release(const std::wstring& pathKey);

  // Files `storage`, reserved under `pathKey`, and answers its new handle.
  QnVarnStorageHandle Add(std::shared_ptr<OpenStorage> storage, const std::wstring& pathKey);
  std::shared_ptr<OpenStorage> Find(QnVarnStorageHandle handle);
  // Takes the storage out of the table (null when unknown) and answers the key its path
  // is reserved under; the caller releases it once the storage is closed.
  std::shared_ptr<OpenStorage> Remove(QnVarnStorageHandle handle, std::wstring& pathKey);
  size_t OpenCount();

 private:
  struct Slot {
    std::shared_ptr<OpenStorage> storage;
    std::wstring pathKey;
  };

  std::mutex mutex_;
  QnVarnStorageHandle lastHandle_ = 0;
  std::map<QnVarnStorageHandle, Slot> storages_;
  std::set<std::wstring> reserved_;
};

}  // namespace VaultStandin
