#include "tools/varnfuzz/host_monitor.h"

#include <psapi.h>

namespace {

// Where GetProcessHandleCount answers 0 for every process (Wine keeps no count), the
// host's handles are found by their values: each one that can be duplicated into this
// process is an open handle. Wine gives out the lowest free value first, so the open
// ones lie close together; after kMissesPastLast values in a row that name nothing, no
// more follow. (The system-wide handle table is not asked: Wine's server can crash while
// it lists a process that holds no handle at all, taking every process of the prefix
// with it.)
constexpr uintptr_t kHandleStep = 4;
constexpr uint32_t kMissesPastLast = 4096;

DWORD CountByDuplicating(HANDLE process) {
  DWORD count = 0;
  uint32_t misses = 0;
  for (uintptr_t value = kHandleStep; misses < kMissesPastLast; value += kHandleStep) {
    HANDLE copy = nullptr;
    if (DuplicateHandle(process, reinterpret_cast<HANDLE>(value), GetCurrentProcess(), &copy, 0,
                        FALSE, DUPLICATE_SAME_ACCESS)) {
      CloseHandle(copy);
      ++count;
      misses = 0;
    } else {
      ++misses;
    }
  }
  return count;
}

}  // namespace

bool HostMonitor::Open(DWORD processId) {
  process_.reset(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE | SYNCHRONIZE,
                  FALSE, processId));
  processId_ = process_ ? processId : 0;
  return static_cast<bool>(process_);
}

bool HostMonitor::Alive() const {
  return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

bool HostMonitor::Sample(HostSample& sample) const {
  if (!process_) return false;
  DWORD handles = 0;
  if (!GetProcessHandleCount(process_.get(), &handles)) return false;
  if (handles == 0) handles = CountByDuplicating(process_.get());
  PROCESS_MEMORY_COUNTERS_EX counters = {};
  counters.cb = sizeof(counters);
  if (!GetProcessMemoryInfo(process_.get(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                            sizeof(counters))) {
    return false;
  }
  sample.handles = handles;
  // The private commit; Windows reports it in both fields, Wine in the page-file one only.
  sample.privateBytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
  return true;
}
