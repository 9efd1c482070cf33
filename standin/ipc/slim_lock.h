// SlimLock: a mutex on a Windows slim reader/writer lock, for std::lock_guard and
// std::unique_lock (with std::condition_variable_any).
//
// Guarantees what std::mutex does (exclusive, not recursive), but a contended lock waits
// in the process (Wine: on a futex) instead of on a kernel event object, so taking a busy
// lock costs no call into the wineserver. The library's server takes its lock several
// times per request from every serving thread; with std::mutex of the posix thread model
// each contended take was an event wait and an event signal in the wineserver.
#pragma once

#include <windows.h>

namespace QnIpcStandin {

class SlimLock {
 public:
  SlimLock() = default;
  SlimLock(const SlimLock&) = delete;
  SlimLock& operator=(const SlimLock&) = delete;

  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != FALSE; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

}  // namespace QnIpcStandin
