// Qn::LastErrorKeeper: saves the thread's last-error value when constructed and puts it
// back when destroyed, so that work done in between (logging, closing handles) leaves
// the caller's error state as it was. Never fails, never throws.
#pragma once

#include <windows.h>

namespace Qn {

class LastErrorKeeper {
 public:
  LastErrorKeeper() noexcept : error_(::GetLastError()) {}
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;
  ~LastErrorKeeper() { ::SetLastError(error_); }

 private:
  DWORD error_;
};

}  // namespace Qn
