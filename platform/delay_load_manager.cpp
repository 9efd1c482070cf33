#include "platform/delay_load_manager.h"

#include <delayimp.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "base/scope_exit.h"
#include "logging/qn_orb_log.h"
#include "platform/path_helpers.h"
#include "platform/product_registry.h"
#include "base/unique_resource.h"

extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace Qn {

namespace {

constexpr DWORD kLoadFlags = LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32;
constexpr DWORD kErrorBadConfigurationKey = 1010;  // ERROR_BADKEY
constexpr DWORD kErrorInvalidName = 123;
constexpr DWORD kErrorInvalidData = 13;

constexpr DWORD DelayLoadException(DWORD error) {
  return VcppException(ERROR_SEVERITY_ERROR, error);
}
constexpr DWORD kModuleNotFound = DelayLoadException(ERROR_MOD_NOT_FOUND);  // 0xC06D007E
constexpr DWORD kProcedureNotFound = DelayLoadException(ERROR_PROC_NOT_FOUND);  // 0xC06D007F
constexpr DWORD kInvalidParameter = DelayLoadException(ERROR_INVALID_PARAMETER);  // 0xC06D0057
static_assert(kModuleNotFound == 0xC06D007E && kProcedureNotFound == 0xC06D007F &&
              kInvalidParameter == 0xC06D0057);

struct NamespaceNumber {
  const wchar_t* name;
  unsigned number;
};
constexpr NamespaceNumber kNamespaceNumbers[] = {
    {L"default", 100}, {L"zolo_default", 1400}, {L"mabret_default", 1500}};

bool IsStringType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The library's path from one registry key, used literally; empty (with the thread's
// last error set) when the key or a string value is missing.
std::wstring ReadLibraryPath(const std::wstring& keyPath, const std::wstring& libraryName) {
  UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_QUERY_VALUE, key.put()) !=
      ERROR_SUCCESS) {
    SetLastError(kErrorBadConfigurationKey);
    return {};
  }
  DWORD type = REG_NONE;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), libraryName.c_str(), nullptr, &type, nullptr, &size) !=
          ERROR_SUCCESS ||
      !IsStringType(type)) {
    SetLastError(kErrorInvalidName);
    return {};
  }
  std::wstring path((size + 1) / 2, L'\0');
  if (RegQueryValueExW(key.get(), libraryName.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(path.data()), &size) != ERROR_SUCCESS ||
      !IsStringType(type)) {
    SetLastError(kErrorInvalidData);
    return {};
  }
  path.resize(std::min<size_t>(path.size(), size / 2));
  if (!path.empty() && path.back() == L'\0') path.pop_back();
  return path;
}

// "X:\..." or "\\server\..." only. LoadLibraryExW with the search flags refuses any
// other form on Windows; checking it here keeps that rule on every platform.
bool IsFullPath(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) return true;
  return path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\';
}

HMODULE LoadFullPath(const std::wstring& path) {
  if (!IsFullPath(path)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return LoadLibraryExW(path.c_str(), nullptr, kLoadFlags);
}

std::wstring AnsiToWide(const char* text) {
  if (text == nullptr || *text == '\0') return {};
  const int size = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (size <= 1) return {};
  std::wstring out(static_cast<size_t>(size), L'\0');
  if (MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, out.data(), size) != size) {
    return {};
  }
  out.pop_back();  // the converted terminator
  return out;
}

HMODULE Resolve(const char* libraryName, std::wstring& loadedFrom) {
  const std::wstring name = AnsiToWide(libraryName);
  if (name.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::wstring namespaceName = DelayLoadManager::Instance().Namespace();
  HMODULE module = nullptr;

  if (!namespaceName.empty()) {
    const std::wstring path =
        ReadLibraryPath(DelayLoadKeyPath(namespaceName), name);
    if (!path.empty()) module = LoadFullPath(path);
    if (module != nullptr) loadedFrom = path;
  }
  if (module == nullptr) {
    for (const auto& entry : kNamespaceNumbers) {
      if (namespaceName != entry.name) continue;
      const std::wstring path = ReadLibraryPath(
          L"SOFTWARE\\Quillon\\ORB\\Delay loading\\" + std::to_wstring(entry.number), name);
      if (!path.empty()) module = LoadFullPath(path);
      if (module != nullptr) loadedFrom = path;
      break;
    }
  }
  if (module == nullptr) {
    // A plain "not found" from the system folder would hide why the earlier locations
    // failed; the earlier error is kept then.
    const DWORD earlierError = GetLastError();
    const std::wstring systemDirectory = GetSystemDirectory();
    if (systemDirectory.empty()) return nullptr;
    loadedFrom = JoinPath(systemDirectory, name);
    module = LoadFullPath(loadedFrom);
    if (module == nullptr && GetLastError() == ERROR_MOD_NOT_FOUND && earlierError != 0) {
      SetLastError(earlierError);
    }
  }
  if (module == nullptr) return nullptr;

  auto dependencies = reinterpret_cast<OrbDelayLoadDependenciesFn>(
      reinterpret_cast<void*>(GetProcAddress(module, "OrbDelayLoadDependencies")));
  if (dependencies != nullptr) {
    const DelayLoadDependenciesInfo info{sizeof(DelayLoadDependenciesInfo), 0,
                                         DelayLoadManager::Instance().NamespaceText(), nullptr};
    dependencies(&info);
  }
  return module;
}

// A copy of `text` that outlives this module (never freed); null when out of memory.
const wchar_t* CopyToProcessHeap(const std::wstring& text) {
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, bytes));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// Completes an initialiser call whose library could not be bound. Initialisers take no
// arguments, so returning at once leaves the caller's stack as the real call would.
void __stdcall GuardedCallFailed() {}

// A failed first call: inside CallDelayLoadInitializer the failure is recorded and the
// call completed by the stub; elsewhere the delay-load exception is raised with the
// load information, as the platform's own helper does.
FARPROC FailDelayLoad(DWORD exceptionCode, int32_t resultCode, DelayLoadInfo& info) {
  if (DelayLoadManager::Instance().RecordGuardedFailure(resultCode, info.szDll)) {
    return reinterpret_cast<FARPROC>(&GuardedCallFailed);
  }
  ULONG_PTR arguments[1] = {reinterpret_cast<ULONG_PTR>(&info)};
  RaiseException(exceptionCode, 0, 1, arguments);
  // A handler that continues execution has put the function to use into the record.
  return info.pfnCur;
}

}  // namespace

HMODULE ResolveProductLibrary(const char* libraryName) {
  try {
    std::wstring loadedFrom;
    HMODULE module = Resolve(libraryName, loadedFrom);
    if (module != nullptr) {
      const DWORD lastError = GetLastError();
      QN_ORB_LOG(QnOrbLogging::Level::kDebug, L"Loaded '%hs' from '%ls'", libraryName, loadedFrom.c_str());
      SetLastError(lastError);
    }
    return module;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

DelayLoadManager& DelayLoadManager::Instance() {
  static DelayLoadManager manager;  // thread-safe first use; destroyed with the module
  return manager;
}

std::wstring DelayLoadManager::Namespace() const {
  std::lock_guard<std::mutex> lock(namespaceLock_);
  return namespaceName_;
}

const wchar_t* DelayLoadManager::NamespaceText() const {
  std::lock_guard<std::mutex> lock(namespaceLock_);
  return namespaceText_;
}

bool DelayLoadManager::RecordGuardedFailure(int32_t code, const char* dllName) {
  if (guardedThread_.load() != GetCurrentThreadId()) return false;
  if (guardedResult_.code != DelayLoadCode_Success) return true;  // the first one counts
  guardedResult_.code = code;
  const char* name = dllName != nullptr ? dllName : "";
  const size_t length = strnlen(name, sizeof(guardedResult_.dllName) - 1);
  std::memcpy(guardedResult_.dllName, name, length);
  guardedResult_.dllName[length] = '\0';
  return true;
}

int32_t DelayLoadManager::CallInitializer(const wchar_t* namespaceName,
                                          DelayLoadInitializer initializer,
                                          DelayLoadResult& result) {
  std::lock_guard<std::mutex> lock(mutex_);
  {
    std::lock_guard<std::mutex> namespaceGuard(namespaceLock_);
    // Rewritten only when it changes: the text handed to loaded libraries stays put.
    const wchar_t* text = namespaceName != nullptr ? namespaceName : L"";
    if (namespaceName_ != text) {
      namespaceName_ = text;
      namespaceText_ = namespaceName_.empty() ? nullptr : CopyToProcessHeap(namespaceName_);
    }
  }
  currentInitializer_ = initializer;
  guardedResult_ = DelayLoadResult{};
  guardedThread_.store(GetCurrentThreadId());
  // Cleared on every way out, also when the initializer throws.
  const Qn::ScopeExit reset([this] {
    guardedThread_.store(0);
    currentInitializer_ = nullptr;
  });
  initializer();
  guardedThread_.store(0);
  result = guardedResult_;
  return result.code;
}

int32_t CallDelayLoadInitializer(const wchar_t* namespaceName, DelayLoadInitializer initializer,
                                 DelayLoadResult* result) {
  DelayLoadResult local{};
  DelayLoadResult& record = result != nullptr ? *result : local;
  if (initializer == nullptr) {
    record.code = DelayLoadCode_InvalidParameter;
    record.dllName[0] = '\0';
    return record.code;
  }
  return DelayLoadManager::Instance().CallInitializer(namespaceName, initializer, record);
}

}  // namespace Qn

// The delayed-import helper that the delay-import libraries' thunks call (stdcall, 8
// bytes of arguments). It replaces the runtime's own helper, whose fallback to the
// default library search must never run for a product library.
extern "C" FARPROC WINAPI __delayLoadHelper2(PCImgDelayDescr descriptor, FARPROC* importSlot) {
  DelayLoadInfo info{};
  info.cb = sizeof(info);
  info.pidd = descriptor;
  info.ppfn = importSlot;
  if ((descriptor->grAttrs & dlattrRva) == 0) {
    info.dwLastError = ERROR_INVALID_PARAMETER;
    return Qn::FailDelayLoad(Qn::kInvalidParameter, Qn::DelayLoadCode_InvalidParameter, info);
  }
  auto* base = reinterpret_cast<uint8_t*>(&__ImageBase);
  info.szDll = reinterpret_cast<LPCSTR>(base + descriptor->rvaDLLName);
  auto* moduleSlot = reinterpret_cast<HMODULE*>(base + descriptor->rvaHmod);
  auto* importTable = reinterpret_cast<PImgThunkData>(base + descriptor->rvaIAT);
  auto* nameTable = reinterpret_cast<PCImgThunkData>(base + descriptor->rvaINT);
  const size_t index = reinterpret_cast<PImgThunkData>(importSlot) - importTable;
  const IMAGE_THUNK_DATA& entry = nameTable[index];
  if (IMAGE_SNAP_BY_ORDINAL(entry.u1.Ordinal)) {
    info.dlp.fImportByName = FALSE;
    info.dlp.dwOrdinal = IMAGE_ORDINAL(entry.u1.Ordinal);
  } else {
    info.dlp.fImportByName = TRUE;
    info.dlp.szProcName = reinterpret_cast<LPCSTR>(
        reinterpret_cast<PIMAGE_IMPORT_BY_NAME>(base + entry.u1.AddressOfData)->Name);
  }

  HMODULE module = __atomic_load_n(moduleSlot, __ATOMIC_ACQUIRE);
  if (module == nullptr) {
    module = Qn::ResolveProductLibrary(info.szDll);
    if (module == nullptr) {
      info.dwLastError = GetLastError();
      return Qn::FailDelayLoad(Qn::kModuleNotFound, Qn::DelayLoadCode_ModuleNotFound, info);
    }
    // Published with one exchange; a racing thread that stored the same module first
    // leaves us holding one reference too many.
    HMODULE previous = static_cast<HMODULE>(
        InterlockedExchangePointer(reinterpret_cast<PVOID*>(moduleSlot), module));
    if (previous == module) FreeLibrary(module);
  }
  info.hmodCur = module;

  FARPROC function = GetProcAddress(
      module, info.dlp.fImportByName ? info.dlp.szProcName
                                     : reinterpret_cast<LPCSTR>(
                                           static_cast<ULONG_PTR>(info.dlp.dwOrdinal)));
  if (function == nullptr) {
    info.dwLastError = GetLastError();
    return Qn::FailDelayLoad(Qn::kProcedureNotFound, Qn::DelayLoadCode_ProcedureNotFound, info);
  }
  *importSlot = function;
  return function;
}
