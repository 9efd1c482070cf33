// HostMonitor: the host process seen from outside, by its process id (same user, so it
// may be opened for query): whether it still runs, its handle count and its private
// bytes (its private commit). Opened once; every query is a snapshot and changes nothing
// in the host. Where GetProcessHandleCount knows no count (it answers 0 under Wine), the
// handles are counted by duplicating each handle value in turn (the copies are closed at
// once).
#pragma once

#include <windows.h>

#include <cstdint>

#include "base/unique_resource.h"

struct HostSample {
  DWORD handles = 0;
  uint64_t privateBytes = 0;
};

class HostMonitor {
 public:
  // False when the process cannot be opened.
  bool Open(DWORD processId);
  bool Alive() const;
  // False when either figure cannot be read.
  bool Sample(HostSample& sample) const;
  DWORD processId() const { return processId_; }

 private:
  Qn::UniqueHandle process_;
  DWORD processId_ = 0;
};
