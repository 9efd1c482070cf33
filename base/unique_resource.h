// UniqueResource: one move-only owner per kind of Win32 resource.
//
// Holds at most one resource and closes it exactly once: on destruction, on reset and on
// move-assignment. Closing keeps the thread's last-error value, so an owner going out
// of scope never changes the error that the code around it is about to report. Never
// throws.
//
// A kind is a traits struct: `Type`, `Invalid()` (the value held when empty),
// `Close(value)`, and optionally `IsValid(value)` when the kind has more than one
// "none" value. The aliases at the end name the kinds in use.
#pragma once

#include <windows.h>

#include <bcrypt.h>

#include <utility>

#include "base/last_error_keeper.h"

namespace Qn {

template <typename Traits>
class UniqueResource {
 public:
  using Type = typename Traits::Type;

  UniqueResource() = default;
  explicit UniqueResource(Type value) : value_(value) {}
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueResource() { reset(); }

  Type get() const { return value_; }
  bool valid() const { return IsValid(value_); }
  explicit operator bool() const { return valid(); }

  // Gives up ownership without closing.
  Type release() { return std::exchange(value_, Traits::Invalid()); }

  void reset(Type value = Traits::Invalid()) {
    const Type old = std::exchange(value_, value);
    if (IsValid(old)) {
      const LastErrorKeeper keeper;
      Traits::Close(old);
    }
  }

  // Address of the held value for an API that fills it in; closes what was held.
  Type* put() {
    reset();
    return &value_;
  }

 private:
  // A kind with more than one "none" value says so through Traits::IsValid.
  static bool IsValid(Type value) {
    if constexpr (requires { Traits::IsValid(value); }) {
      return Traits::IsValid(value);
    } else {
      return value != Traits::Invalid();
    }
  }

  Type value_ = Traits::Invalid();
};

struct RegKeyTraits {
  using Type = HKEY;
  static Type Invalid() { return nullptr; }
  static void Close(Type key) { RegCloseKey(key); }
};

struct ModuleTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static void Close(Type module) { FreeLibrary(module); }
};

// Kernel handles of every kind (processes, threads, events, mutexes, tokens, pipes,
// files): both null and INVALID_HANDLE_VALUE mean "none", since Win32 reports failure
// with either.
struct HandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static bool IsValid(Type handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static void Close(Type handle) { CloseHandle(handle); }
};

// Searches opened by FindFirstFileW, which reports failure with INVALID_HANDLE_VALUE.
struct FindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type find) { FindClose(find); }
};

// Memory the platform allocated with LocalAlloc (security descriptors, SID strings).
struct LocalMemoryTraits {
  using Type = HLOCAL;
  static Type Invalid() { return nullptr; }
  static void Close(Type memory) { LocalFree(memory); }
};

// Memory from the process heap (token information buffers).
struct ProcessHeapTraits {
  using Type = void*;
  static Type Invalid() { return nullptr; }
  static void Close(Type memory) { HeapFree(GetProcessHeap(), 0, memory); }
};

// SIDs made by AllocateAndInitializeSid.
struct AllocatedSidTraits {
  using Type = PSID;
  static Type Invalid() { return nullptr; }
  static void Close(Type sid) { FreeSid(sid); }
};

// Ownership of an acquired mutex: closing releases the mutex, not its handle (which
// stays with its own owner).
struct MutexOwnershipTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type mutex) { ReleaseMutex(mutex); }
};

// CNG objects; closing them needs bcrypt linked, which only their users do.
struct BCryptAlgorithmTraits {
  using Type = BCRYPT_ALG_HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type algorithm) { BCryptCloseAlgorithmProvider(algorithm, 0); }
};

struct BCryptKeyTraits {
  using Type = BCRYPT_KEY_HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type key) { BCryptDestroyKey(key); }
};

struct BCryptHashTraits {
  using Type = BCRYPT_HASH_HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type hash) { BCryptDestroyHash(hash); }
};

using UniqueRegKey = UniqueResource<RegKeyTraits>;
using UniqueModule = UniqueResource<ModuleTraits>;
using UniqueHandle = UniqueResource<HandleTraits>;
using UniqueFindHandle = UniqueResource<FindHandleTraits>;
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;
using UniqueHeapMemory = UniqueResource<ProcessHeapTraits>;
using UniqueSid = UniqueResource<AllocatedSidTraits>;
using UniqueMutexOwnership = UniqueResource<MutexOwnershipTraits>;
using UniqueBCryptAlgorithm = UniqueResource<BCryptAlgorithmTraits>;
using UniqueBCryptKey = UniqueResource<BCryptKeyTraits>;
using UniqueBCryptHash = UniqueResource<BCryptHashTraits>;

}  // namespace Qn
