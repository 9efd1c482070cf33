#include "tools/varnfuzz/host_monitor.h"

#include <psapi.h>

#include <vector>

namespace {

// The system's handle table (NtQuerySystemInformation, extended form), for platforms
// whose GetProcessHandleCount answers 0 for every process (Wine keeps no count).
constexpr ULONG kSystemExtendedHandleInformation = 64;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr size_t kFirstTableBytes = 256 * 1024;
constexpr size_t kLargestTableBytes = 64 * 1024 * 1024;

struct HandleEntryEx {
  PVOID object;
  ULONG_PTR processId;
  ULONG_PTR handle;
  ULONG access;
  USHORT creatorBackTrace;
  USHORT objectType;
  ULONG attributes;
  ULONG reserved;
};

struct HandleTableEx {
  ULONG_PTR count;
  ULONG_PTR reserved;
  HandleEntryEx handles[1];
};

using QuerySystemInformation = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);

bool CountFromSystemTable(DWORD processId, DWORD& count) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return false;
  const auto query = reinterpret_cast<QuerySystemInformation>(
      reinterpret_cast<void*>(GetProcAddress(ntdll, "NtQuerySystemInformation")));
  if (query == nullptr) return false;
  for (size_t size = kFirstTableBytes; size <= kLargestTableBytes; size *= 2) {
    std::vector<unsigned char> buffer(size);
    ULONG needed = 0;
    const LONG status = query(kSystemExtendedHandleInformation, buffer.data(),
                              static_cast<ULONG>(buffer.size()), &needed);
    if (status == kInfoLengthMismatch) continue;
    if (status != 0) return false;
    const auto* table = reinterpret_cast<const HandleTableEx*>(buffer.data());
    const size_t fits = (buffer.size() - offsetof(HandleTableEx, handles)) / sizeof(HandleEntryEx);
    const size_t entries = table->count < fits ? static_cast<size_t>(table->count) : fits;
    count = 0;
    for (size_t i = 0; i < entries; ++i) {
      if (table->handles[i].processId == processId) ++count;
    }
    return true;
  }
  return false;
}

}  // namespace

bool HostMonitor::Open(DWORD processId) {
  process_.reset(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, processId));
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
  if (handles == 0 && !CountFromSystemTable(processId_, handles)) return false;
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
