// LastErrorKeeper: saves the thread's last-error value when constructed and puts it
// back when destroyed, so that work done in between (logging, closing handles) leaves
// the caller's error state as it was.
#pragma once

#include <windows.h>

namespace QnOrbLogging {

// Keeps the thread's last-error value: saved at construction, restored at destruction.
class LastErrorKeeper {
 public:
  LastErrorKeeper() noexcept : error_(::GetLastError()) {}
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;
  ~LastErrorKeeper() { ::SetLastError(error_); }

 private:
  DWORD error_;
};

}  // namespace QnOrbLogging
