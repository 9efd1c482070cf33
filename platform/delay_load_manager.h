// Loading of the product's delay-loaded libraries.
//
// The plug-in imports the four product libraries for delayed loading; the first call of
// any of their functions goes through this module's __delayLoadHelper2, which locates
// the library with ResolveProductLibrary instead of the system's default search:
//   1. HKLM "SOFTWARE\Quillon\RB\<namespace>\ORB\DelayLoad", value <library file name>;
//   2. HKLM "SOFTWARE\Quillon\ORB\Delay loading\<number>" for the namespaces "default"
//      (100), "zolo_default" (1400) and "mabret_default" (1500);
//   3. the system directory.
// Registry reads use the module's own (32-bit) view. Every load is LoadLibraryExW of a
// full path with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32, so a
// relative path never loads. A library found nowhere is never searched for elsewhere.
// After a load the library's optional "OrbDelayLoadDependencies" receives the namespace.
//
// CallDelayLoadInitializer forces one library's load by calling its initialiser export
// through the delayed import and reports the outcome as a code instead of the
// delay-load exception. It is serialised by the manager's mutex, and its namespace stays
// in force for every later first call. Outside it a failed first call raises the
// delay-load exception (0xC06D007E module, 0xC06D007F procedure, 0xC06D0057 descriptor),
// which the plug-in does not catch. Loaded libraries are never unloaded.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Qn {

// An initialiser export of a product library: no arguments, result unused.
using DelayLoadInitializer = void(__stdcall*)();

enum DelayLoadCode : int32_t {
  DelayLoadCode_Success = 0,
  DelayLoadCode_ModuleNotFound = 1,
  DelayLoadCode_ProcedureNotFound = 2,
  DelayLoadCode_InvalidParameter = 3,  // also: no initialiser given
};

struct DelayLoadResult {
  int32_t code;
  char dllName[260];  // the failing library's file name as imported; empty on success
};

// Handed to a loaded library's "OrbDelayLoadDependencies"; 16 bytes on this platform.
struct DelayLoadDependenciesInfo {
  uint32_t size;  // 16
  uint32_t flags;  // 0
  const wchar_t* namespaceName;  // null when the namespace is empty
  const wchar_t* directory;  // null
};
static_assert(sizeof(DelayLoadDependenciesInfo) == 16);

// __stdcall, one pointer argument; its result is not used.
using OrbDelayLoadDependenciesFn = void(__stdcall*)(const DelayLoadDependenciesInfo* info);

// Returns the code (also stored with the library name in *result when given).
[[nodiscard]]
int32_t CallDelayLoadInitializer(const wchar_t* namespaceName, DelayLoadInitializer initializer,
                                 DelayLoadResult* result);

// Loads the named library from the locations above; null when none yields it, with the
// thread's last error telling why.
[[nodiscard]]
HMODULE ResolveProductLibrary(const char* libraryName);

// The process-wide state behind the two functions above, created on first use.
class DelayLoadManager {
 public:
  static DelayLoadManager& Instance();

  DelayLoadManager(const DelayLoadManager&) = delete;
  DelayLoadManager& operator=(const DelayLoadManager&) = delete;

  int32_t CallInitializer(const wchar_t* namespaceName, DelayLoadInitializer initializer,
                          DelayLoadResult& result);
  std::wstring Namespace() const;
  // The namespace text handed to loaded libraries, null when the namespace is empty.
  // Libraries keep it for loading their own dependencies and are never unloaded, so it
  // lives in the process heap and is never freed: it stays valid after this module is
  // unloaded. A CallInitializer with another namespace makes a new text; earlier ones
  // stay valid and keep their value.
  const wchar_t* NamespaceText() const;

  // Called by the delay-load helper on a failed first call. True when the call belongs
  // to the initialiser that CallInitializer is running on this thread: the failure is
  // recorded for it and the helper completes the call without raising.
  bool RecordGuardedFailure(int32_t code, const char* dllName);

 private:
  DelayLoadManager() = default;

  DelayLoadInitializer currentInitializer_ = nullptr;
  std::wstring namespaceName_;  // guarded by namespaceLock_
  const wchar_t* namespaceText_ = nullptr;  // process-heap copy, guarded by namespaceLock_
  std::mutex mutex_;  // serialises CallInitializer
  mutable std::mutex namespaceLock_;  // the resolver reads the namespace from any thread
  std::atomic<DWORD> guardedThread_{0};
  DelayLoadResult guardedResult_{};  // written only on guardedThread_
};

}  // namespace Qn
