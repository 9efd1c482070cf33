// QnOrbLogging::FileSystem::File: one open file handle with what an append-only log
// needs.
//
// Open shares the file for read, write and delete, so other processes may append to,
// rename or delete it while it is open. A file with two or more hard links is never
// opened (Open fails and leaves the object closed); a file that begins with the UTF-16
// little-endian byte order mark opens with IsNarrowText false. No operation throws or
// reports more than its result; a closed File ignores writes.
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/unique_resource.h"

namespace QnOrbLogging::FileSystem {

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File();

  // True when open afterwards. An already open File stays as it is.
  [[nodiscard]]
  virtual bool Open(const wchar_t* path, SECURITY_ATTRIBUTES* security);
  // Closes the handle if open; returns the platform's result (true when nothing was open).
  // Keeps the thread's last-error value, like every close.
  virtual bool Close();
  // One WriteFile of the whole buffer at the current position; false when not open.
  virtual bool Write(const void* bytes, uint32_t count);
  // Moves to the end; returns the low 32 bits of the file size, 0 when not open or failed.
  virtual uint32_t SeekToEnd();
  virtual bool Flush();
  virtual bool IsOpen() const;
  virtual bool IsNarrowText() const;
  // False when not open or the file has two or more hard links; otherwise reads the first
  // two bytes (clearing IsNarrowText on 0xFF 0xFE) and returns true.
  [[nodiscard]]
  virtual bool Validate();

 private:
  bool narrowText_ = true;
  Qn::UniqueHandle handle_;
};

}  // namespace QnOrbLogging::FileSystem
