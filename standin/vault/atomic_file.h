// AtomicFile: whole-file reads and writes that never leave a half-written file. A write
// goes to "<path>.new" beside the target (opened exclusively, so two writers cannot mix
// their bytes), is flushed to disk and then moved over the target in one step; until
// that step the old file stays as it was. A write that fails before the move leaves
// the old file and possibly a stale "<path>.new", which the next write replaces.
// Reads and writes may overlap (from threads or processes): a read gets the old or the
// new file whole, and a write waits (at most 2 s) for readers of the old file to let go
// of it before it replaces it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "product/qn_varnlib_32.h"

namespace VaultStandin {

class AtomicFile {
 public:
  // Files larger than this are not read (a storage file is far smaller).
  static constexpr uint64_t kMaxSize = 64u * 1024 * 1024;

  // kNotFound when there is no file, kBadArgument when it is not a disk file (a pipe, a
  // FIFO, a console or serial device: their first read can wait for as long as whoever
  // serves them likes, so nothing is read from them), kDamagedFile when it is too large,
  // kFileError when it cannot be read.
  static QnVarnResult Read(const std::wstring& path, std::vector<uint8_t>& bytes);
  // kFileError when any step fails; the failure switch "ReplaceStorageFile" stops the
  // write just before the move and answers its code.
  static QnVarnResult Write(const std::wstring& path, const std::vector<uint8_t>& bytes);
  // Writes all of `bytes` at `file`'s position and flushes them to disk; false when a step
  // fails.
  [[nodiscard]] static bool WriteAndFlush(HANDLE file, const std::vector<uint8_t>& bytes);
};

}  // namespace VaultStandin
