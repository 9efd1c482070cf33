// QnOrbLogging::FileSystem::Path: the stateless path operations the log file context
// uses (make a File, test for a file, create a folder chain, move, delete).
//
// All paths are UTF-16. No operation throws; each reports failure in its result only.
// Polymorphic so that a test can put another file system under the file context; its
// owner deletes it as a Path, so the destructor is virtual.
#pragma once

#include <windows.h>

#include <cstddef>
#include <memory>

#include "logging/file_system_file.h"

namespace QnOrbLogging::FileSystem {

class Path {
 public:
  Path() = default;
  Path(const Path&) = delete;
  Path& operator=(const Path&) = delete;
  virtual ~Path() = default;

  // A new File in its initial state (closed, narrow text), owned by the caller.
  virtual std::unique_ptr<File> NewFile();
  // True when the path names an existing entry that is not a directory.
  virtual bool Exists(const wchar_t* path);
  // Creates every missing directory of `path` from the first backslash at or after
  // `start` on (the part before it is neither created nor examined). A directory link
  // (reparse point) on the way is removed and replaced by a real directory. An existing
  // plain file in the chain is left alone, so the next level fails; a whole path that
  // names an existing file counts as success.
  [[nodiscard]]
  virtual bool CreateDirectoryTree(const wchar_t* path, size_t start, SECURITY_ATTRIBUTES* security);
  // Moves, replacing an existing destination.
  virtual bool Move(const wchar_t* source, const wchar_t* destination);
  // Deletes; a file that exists but cannot be deleted now is scheduled for deletion at
  // the next restart. A missing file is left at that.
  virtual bool Remove(const wchar_t* path);
};

}  // namespace QnOrbLogging::FileSystem
