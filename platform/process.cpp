#include "platform/process.h"

#include <windows.h>

#include <atomic>

#include "base/unique_resource.h"
#include "platform/path_helpers.h"
#include "platform/platform_test_seams.h"

namespace Qn {

namespace {

using QueryFullProcessImageNameWFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using GetProcessImageFileNameWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD);

constexpr uint32_t kNoProcess = 0;
// The test seam's process whose image path reads as unreadable (kNoProcess: none).
std::atomic<uint32_t> g_unreadableImagePath{kNoProcess};

// Before Vista: the image name by psapi, loaded from the system folder only.
std::wstring ImagePathFromPsapi(uint32_t processId) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
  if (!process) return {};
  UniqueModule psapi(LoadLibraryW(JoinPath(Qn::GetSystemDirectory(), L"psapi.dll").c_str()));
  if (!psapi) return {};
  auto getName = reinterpret_cast<GetProcessImageFileNameWFn>(
      reinterpret_cast<void*>(GetProcAddress(psapi.get(), "GetProcessImageFileNameW")));
  if (getName == nullptr) return {};
  wchar_t buffer[MAX_PATH] = {};
  // A failed call reports 0 characters, which makes the result empty.
  const DWORD copied = getName(process.get(), buffer, MAX_PATH);
  return std::wstring(buffer, copied);
}

}  // namespace

uint32_t PlatformTestSeams::SetUnreadableImagePath(uint32_t processId) {
  return g_unreadableImagePath.exchange(processId);
}

std::wstring GetProcessImagePath(uint32_t processId) {
  if (processId != kNoProcess && processId == g_unreadableImagePath.load()) return {};
  if (!IsWindowsVistaOrLater(0)) return ImagePathFromPsapi(processId);
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return {};
  HMODULE kernel32 = GetModuleHandleW(L"kernel32");
  auto query = kernel32 != nullptr
                   ? reinterpret_cast<QueryFullProcessImageNameWFn>(reinterpret_cast<void*>(
                         GetProcAddress(kernel32, "QueryFullProcessImageNameW")))
                   : nullptr;
  if (query == nullptr) return {};
  wchar_t buffer[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!query(process.get(), 0, buffer, &size)) return {};
  return std::wstring(buffer, size);
}

bool PinModuleContaining(const void* address) {
  HMODULE module = nullptr;
  // With the address flag the second argument is a place inside the module and not a name, hence
  // the cast. A pinned module ignores later FreeLibrary calls, so the handle need not be kept.
  return GetModuleHandleExW(
             GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
             static_cast<LPCWSTR>(address), &module) != FALSE;
}

UniqueHandle StartProcess(const std::wstring& executable,
                          const std::optional<std::wstring>& arguments, DWORD creationFlags,
                          const wchar_t* currentDirectory, void* environment,
                          const STARTUPINFOW* startupInfo) {
  std::wstring commandLine = L"\"" + executable + L"\"";
  // Arguments are appended as they stand; the caller quotes those that contain spaces.
  if (arguments) commandLine += L" " + *arguments;
  STARTUPINFOW startup = {};
  if (startupInfo != nullptr) {
    // The record is copied whole, so the caller must have set its cb.
    startup = *startupInfo;
  } else {
    startup.cb = sizeof(startup);
  }
  const BOOL inheritHandles = (startup.dwFlags & STARTF_USESTDHANDLES) != 0;
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into the command line, so it gets a mutable buffer.
  if (!CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, inheritHandles,
                      creationFlags, environment, currentDirectory, &startup, &info)) {
    return {};
  }
  UniqueHandle thread(info.hThread);
  return UniqueHandle(info.hProcess);
}

}  // namespace Qn
