// ScopedHandle: sole owner of one Win32 kernel handle (process, thread, event, pipe,
// token). Move-only; closes the handle when destroyed or reset. Both null and
// INVALID_HANDLE_VALUE mean "no handle". Closing keeps the thread's last-error value, so
// a caller can release its handles on an error path and still report GetLastError().
#pragma once

#include <windows.h>

#include <utility>

namespace Qn {

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~ScopedHandle() { Reset(); }

  bool IsValid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return IsValid(); }
  HANDLE Get() const { return handle_; }

  HANDLE Release() { return std::exchange(handle_, nullptr); }
  void Reset(HANDLE handle = nullptr) {
    HANDLE old = std::exchange(handle_, handle);
    if (old != nullptr && old != INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      CloseHandle(old);
      SetLastError(error);
    }
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace Qn
