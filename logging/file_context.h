// QnOrbLogging::FileContext: one shared, size-limited, rotating log file.
//
// Any number of processes may write the same file. Writers are serialised by a mutex
// named after the file path ("Global\QnOrbLogging_..." or, at low integrity,
// "Local\QnOrbLogging_..."; unnamed and process-local with open flag 0x01), waited for
// at most 500 ms; a mutex abandoned by a dead owner is taken over. Before each line the
// writer checks the size of its own handle and, when the file has reached the limit,
// reopens the current name and rotates it if it is still full, so one process's
// rotation is followed by the others at their next line and lines never interleave.
// A current file that begins with a UTF-16 byte order mark, has a second hard link or
// cannot be opened is rotated away too. A line that cannot be written is lost; no
// failure reaches the caller. The bytes given to Write are written as they are.
//
// Not thread-safe: the front end serialises every call into a context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "logging/file_context_base.h"
#include "logging/file_system_file.h"
#include "base/unique_resource.h"

namespace QnOrbLogging {

class FileContext : public FileContextBase {
 public:
  // `defaultLevel` is the threshold used when none is configured.
  FileContext(std::unique_ptr<FileSystem::Path> path, const wchar_t* productNamespace,
              const wchar_t* product, const wchar_t* component, int32_t defaultLevel,
              uint32_t flags);
  ~FileContext() override;

  // Re-reads the size limit on every call; sets the context up (folders, path, mutex)
  // on the first call and returns true only then, when the set-up succeeded.
  [[nodiscard]]
  bool Initialize() override;
  // Appends one line under the writers' mutex.
  virtual void Write(std::string_view line);
  virtual void Flush();
  // The configured "LogLevel" (the default level when none is configured).
  virtual int32_t GetLogLevel();
  // The configured "DebugOutputLogging" switch.
  virtual bool IsDebugOutputEnabled();
  // With the mutex held: leaves the current file open at its end, below the limit,
  // rotating first when needed. True when a file is open.
  virtual bool EnsureFileReady();
  // Deletes `target`, renaming it first so that the name is free at once.
  virtual void RemoveFile(const std::wstring& target);
  virtual std::wstring GetMutexName(bool local);

  uint32_t maxFileSize() const { return maxFileSize_; }
  bool hasMutex() const { return mutex_.valid(); }

 private:
  // Waits for the writers' mutex; empty when it was not obtained within 500 ms.
  Qn::UniqueMutexOwnership AcquireMutex();

  int32_t defaultLevel_;
  Qn::UniqueHandle mutex_;
  uint32_t maxFileSize_ = 50000;  // until the first Initialize reads the configured limit
  std::unique_ptr<FileSystem::File> file_;
};

}  // namespace QnOrbLogging
