// Move-only owners of Win32 resources used by the logging library.
//
// One template, one traits type per kind of resource: a ScopedResource closes what it
// holds exactly once (on destruction or Reset) and never throws. Closing keeps the
// thread's last-error value, so that releasing a resource on a failure path does not
// hide the error that caused it.
#pragma once

#include <windows.h>

#include <utility>

namespace QnOrbLogging {

template <typename Traits>
class ScopedResource {
 public:
  using Type = typename Traits::Type;

  ScopedResource() noexcept = default;
  explicit ScopedResource(Type value) noexcept : value_(value) {}
  ScopedResource(const ScopedResource&) = delete;
  ScopedResource& operator=(const ScopedResource&) = delete;
  ScopedResource(ScopedResource&& other) noexcept : value_(other.Release()) {}
  ScopedResource& operator=(ScopedResource&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~ScopedResource() { Reset(); }

  bool IsValid() const noexcept { return value_ != Traits::Invalid(); }
  explicit operator bool() const noexcept { return IsValid(); }
  Type Get() const noexcept { return value_; }

  // For out-parameters of Win32 calls: releases what is held and returns the slot.
  Type* Receive() noexcept {
    Reset();
    return &value_;
  }

  Type Release() noexcept { return std::exchange(value_, Traits::Invalid()); }

  void Reset(Type value = Traits::Invalid()) noexcept {
    Type old = std::exchange(value_, value);
    if (old != Traits::Invalid()) {
      const DWORD error = ::GetLastError();
      Traits::Close(old);
      ::SetLastError(error);
    }
  }

 private:
  Type value_ = Traits::Invalid();
};

// Kernel handles whose "none" value is null (mutexes, tokens, processes).
struct KernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};
using ScopedHandle = ScopedResource<KernelHandleTraits>;

// File handles, whose "none" value is INVALID_HANDLE_VALUE.
struct FileHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::CloseHandle(h); }
};
using ScopedFileHandle = ScopedResource<FileHandleTraits>;

struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) noexcept { ::FindClose(h); }
};
using ScopedFindHandle = ScopedResource<FindHandleTraits>;

struct RegistryKeyTraits {
  using Type = HKEY;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::RegCloseKey(h); }
};
using ScopedRegistryKey = ScopedResource<RegistryKeyTraits>;

// Memory the platform allocated with LocalAlloc (descriptor and SID strings).
struct LocalMemoryTraits {
  using Type = HLOCAL;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::LocalFree(h); }
};
using ScopedLocalMemory = ScopedResource<LocalMemoryTraits>;

// Memory from the process heap (token information buffers).
struct ProcessHeapTraits {
  using Type = void*;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type p) noexcept { ::HeapFree(::GetProcessHeap(), 0, p); }
};
using ScopedHeapMemory = ScopedResource<ProcessHeapTraits>;

// SIDs made by AllocateAndInitializeSid.
struct AllocatedSidTraits {
  using Type = PSID;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type p) noexcept { ::FreeSid(p); }
};
using ScopedSid = ScopedResource<AllocatedSidTraits>;

// Ownership of an acquired mutex: releases it, not the handle.
struct MutexOwnershipTraits {
  using Type = HANDLE;
  static Type Invalid() noexcept { return nullptr; }
  static void Close(Type h) noexcept { ::ReleaseMutex(h); }
};
using ScopedMutexOwnership = ScopedResource<MutexOwnershipTraits>;

}  // namespace QnOrbLogging
