// ExportTarget: the file an export writes, its path resolved exactly once.
//
// Open resolves the target's folder (TransferPath::NamesLocalFile first) and keeps it
// open; the file already at the target, if any, is opened relative to that folder handle
// and checked through its own handle: a disk file (not a pipe, FIFO or device), not the
// open storage's file (volume and file index), not a file that begins as a storage.
// Replace writes the new contents into a temporary file made relative to the same folder
// handle ("<name>.<random>.new", created exclusively, so no file that was there is written
// into), flushes it and renames it over the target's name relative to the same handle.
// Nothing resolves the path again after the check: a folder link repointed meanwhile
// (at the storage's own folder, say) changes nothing, since the folder was bound when it
// was opened; and a rename replaces the name's directory entry and never writes into the
// file it named, so a name swapped for a link or a hard link to a storage leaves that
// storage as it was.
//
// As for a storage (AtomicFile), a write never leaves a half-written export: until the
// rename the earlier export at the target stays whole; a write that fails before it
// removes its temporary file, and one cut short by the process's end leaves it beside.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "product/qn_varnlib_32.h"

namespace VaultStandin {

class ExportTarget {
 public:
  // kBadArgument for a target that is not a local file path, not a disk file, or a storage
  // file; kFileError when the folder or the file there cannot be opened.
  static QnVarnResult Open(const std::wstring& path, const std::wstring& storagePath,
                           ExportTarget& target);
  // kFileError when any step fails; the failure switch "ReplaceStorageFile" stops the
  // write just before the rename and answers its code, as for a storage.
  QnVarnResult Replace(const std::vector<uint8_t>& bytes);

  // Test seam: called once the target was checked, before its new contents are written
  // (for example to repoint a link in between). Null (the default) calls nothing.
  using CheckedHook = void (*)(void* context);
  static void SetCheckedHookForTest(CheckedHook hook, void* context);

 private:
  Qn::UniqueHandle folder_;
  std::wstring name_;
};

}  // namespace VaultStandin
