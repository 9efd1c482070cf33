/*
 * Finds the settings for a log file by searching the registry, the environment and the process
 * token. The numeric settings share one lookup, ReadLoggingValue, which tries three registry keys
 * from the most specific to the most general. The root folder has its own chain of string lookups,
 * chosen by the kind of process. The state kept between calls is the replaceable key path, guarded
 * by a mutex, and two atomic pointers to the token tests; both are changed through
 * LoggingTestSeams.
 */
#include "logging/logging_configuration.h"

#include <sddl.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "base/unique_resource.h"
#include "logging/logging_test_seams.h"

namespace QnOrbLogging {
namespace {

// Has the same 32 bits as a stored 0xFFFFFFFF, which is why that value cannot be told apart from a
// missing one.
constexpr int32_t kNotSet = -1;
constexpr int32_t kDefaultMaxSizeKb = 50;
constexpr uint32_t kBytesPerKb = 1024;
// ReadRegistryString in the process's own registry view.
constexpr REGSAM kOwnView = 0;

// The first call only measures, and both counts include the terminating NUL, hence `used - 1`. A
// second count above `size` means the variable grew between the calls. Windows leaves an undefined
// variable as its literal %name% text, so the result is not empty in that case.
std::wstring ExpandVariable(const wchar_t* reference) {
  const DWORD size = ::ExpandEnvironmentStringsW(reference, nullptr, 0);
  if (size == 0) return std::wstring();
  std::vector<wchar_t> buffer(size);
  const DWORD used = ::ExpandEnvironmentStringsW(reference, buffer.data(), size);
  if (used == 0 || used > size) return std::wstring();
  return std::wstring(buffer.data(), used - 1);
}

// Token information of the current process in a process-heap buffer, or empty.
Qn::UniqueHeapMemory QueryTokenInformation(TOKEN_INFORMATION_CLASS what) {
  Qn::UniqueHandle token;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.put())) return {};
  DWORD size = 0;
  // This size probe is expected to fail with ERROR_INSUFFICIENT_BUFFER; any other outcome gives no
  // usable size.
  if (::GetTokenInformation(token.get(), what, nullptr, 0, &size) ||
      ::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
    return {};
  }
  Qn::UniqueHeapMemory buffer(::HeapAlloc(::GetProcessHeap(), 0, size));
  if (!buffer) return {};
  // SID pointers in the result point into this same buffer, so callers keep it alive while they
  // use them.
  if (!::GetTokenInformation(token.get(), what, buffer.get(), size, &size)) return {};
  return buffer;
}

// The test seam's key path (empty: kLoggingKey). Made on first use and never destroyed,
// so that a test may set it from a static initialiser and a log closed at exit may read it.
struct TestKey {
  std::mutex lock;
  std::wstring path;  // guarded by lock
};
TestKey& TestKeyState() {
  static TestKey* const state = new TestKey;
  return *state;
}

// Two separate atomics: each load is whole, but the pair is not swapped as one.
std::atomic<bool (*)()> g_isElevated{&IsElevatedAdministrator};
std::atomic<bool (*)()> g_isLowIntegrity{&IsLowIntegrityProcess};

}  // namespace

int32_t ReadRegistryDword(HKEY hive, const wchar_t* key, const wchar_t* valueName, REGSAM view,
                          int32_t defaultValue) {
  Qn::UniqueRegKey opened;
  if (::RegOpenKeyExW(hive, key, 0, KEY_QUERY_VALUE | view, opened.put()) != ERROR_SUCCESS) {
    return defaultValue;
  }
  DWORD value = static_cast<DWORD>(defaultValue);
  DWORD type = 0;
  DWORD size = sizeof value;
  // `size` admits four bytes, so longer data fails with ERROR_MORE_DATA and gives the default.
  if (::RegQueryValueExW(opened.get(), valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                         &size) == ERROR_SUCCESS &&
      type == REG_DWORD) {
    return static_cast<int32_t>(value);
  }
  return defaultValue;
}

std::wstring ReadRegistryString(HKEY hive, const wchar_t* key, const wchar_t* valueName, REGSAM view) {
  Qn::UniqueRegKey opened;
  if (::RegOpenKeyExW(hive, key, 0, KEY_QUERY_VALUE | view, opened.put()) != ERROR_SUCCESS) {
    return std::wstring();
  }
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(opened.get(), valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ)) {
    return std::wstring();
  }
  // The registry counts bytes, so an odd size is rounded up to a whole unit. "C:\L" stored with
  // its NUL is 10 bytes, giving 5 units here and 4 once the NUL is dropped below.
  std::wstring text((size + 1) / 2, L'\0');
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (::RegQueryValueExW(opened.get(), valueName, nullptr, &type,
                         reinterpret_cast<BYTE*>(text.data()), &bytes) != ERROR_SUCCESS) {
    return std::wstring();
  }
  // The second read may return fewer bytes than the first announced; the clamp keeps resize from
  // ever growing the text.
  text.resize(bytes / 2 < text.size() ? bytes / 2 : text.size());
  if (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

std::wstring LoggingTestSeams::SetLoggingKey(std::wstring keyPath) {
  TestKey& state = TestKeyState();
  std::lock_guard lock(state.lock);
  return std::exchange(state.path, std::move(keyPath));
}

// Returns a copy, since the stored path may change as soon as the lock is released.
std::wstring LoggingKeyPath() {
  TestKey& state = TestKeyState();
  std::lock_guard lock(state.lock);
  return state.path.empty() ? std::wstring(kLoggingKey) : state.path;
}

// `product` and `component` must not be null, as they are appended to strings. With 5 under the
// product key, 3 under the logging key and nothing for the component, the result is 5.
int32_t ReadLoggingValue(const wchar_t* valueName, const wchar_t* product, const wchar_t* component,
                         int32_t defaultValue) {
  const std::wstring loggingKey = LoggingKeyPath();
  const std::wstring productKey = loggingKey + L"\\" + product;
  const std::wstring componentKey = productKey + L"\\" + component;
  int32_t value =
      ReadRegistryDword(HKEY_LOCAL_MACHINE, componentKey.c_str(), valueName, KEY_WOW64_64KEY, kNotSet);
  if (value != kNotSet) return value;
  value = ReadRegistryDword(HKEY_LOCAL_MACHINE, productKey.c_str(), valueName, KEY_WOW64_64KEY, kNotSet);
  if (value != kNotSet) return value;
  // The last key has nothing to fall back on, so the caller's default goes in directly and a
  // stored 0xFFFFFFFF comes back as -1.
  return ReadRegistryDword(HKEY_LOCAL_MACHINE, loggingKey.c_str(), valueName, KEY_WOW64_64KEY,
                           defaultValue);
}

int32_t ReadLogLevel(const wchar_t* product, const wchar_t* component, int32_t defaultLevel) {
  return ReadLoggingValue(L"LogLevel", product, component, defaultLevel);
}

uint32_t ReadLogMaxFileSize(const wchar_t* product, const wchar_t* component) {
  // Converting before multiplying makes a large value wrap instead of overflowing a signed
  // integer: 50 gives 51200, 4194304 gives 0.
  return static_cast<uint32_t>(ReadLoggingValue(L"LogMaxSizeKB", product, component, kDefaultMaxSizeKb)) *
         kBytesPerKb;
}

bool ReadDebugOutputLogging(const wchar_t* product, const wchar_t* component) {
  return ReadLoggingValue(L"DebugOutputLogging", product, component, 0) != 0;
}

std::wstring GetLogRootFolder(ProcessKind kind) {
  // A low-integrity process has this single source: RootPath and the environment are not
  // consulted, and a failed read gives an empty root.
  if (kind == ProcessKind::kLowIntegrity) {
    return ReadRegistryString(HKEY_CURRENT_USER, kShellFoldersKey,
                              L"{A520A1A4-1780-4FF6-BD18-167343C5AF16}", kOwnView);
  }
  const bool machine = kind == ProcessKind::kElevated;
  HKEY hive = machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  std::wstring root = ReadRegistryString(hive, LoggingKeyPath().c_str(), L"RootPath", KEY_WOW64_64KEY);
  if (!root.empty()) return root;
  root = ReadRegistryString(hive, kShellFoldersKey, machine ? L"Common AppData" : L"Local AppData", kOwnView);
  if (!root.empty()) return root;
  return ExpandVariable(machine ? L"%ProgramData%" : L"%LOCALAPPDATA%");
}

bool IsElevatedAdministrator() {
  SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
  Qn::UniqueSid administrators;
  if (!::AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                  DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  administrators.put())) {
    return false;
  }
  BOOL member = FALSE;
  // A null token means the calling thread's effective identity. The group must be enabled, so an
  // administrator running without elevation, whose group is deny-only, gives false.
  return ::CheckTokenMembership(nullptr, administrators.get(), &member) && member;
}

bool IsLowIntegrityProcess() {
  Qn::UniqueHeapMemory buffer = QueryTokenInformation(TokenIntegrityLevel);
  if (!buffer) return false;
  PSID label = static_cast<TOKEN_MANDATORY_LABEL*>(buffer.get())->Label.Sid;
  const UCHAR* count = ::GetSidSubAuthorityCount(label);
  if (count == nullptr || *count == 0) return false;
  // The integrity level is the last sub-authority of the label's SID: S-1-16-4096 has one, at
  // index 0, and 4096 is the low level. The zero check above keeps the index from wrapping. The
  // comparison is exact, so levels below low also give false.
  const DWORD* level = ::GetSidSubAuthority(label, *count - 1u);
  return level != nullptr && *level == SECURITY_MANDATORY_LOW_RID;
}

std::wstring GetCurrentUserSid() {
  Qn::UniqueHeapMemory buffer = QueryTokenInformation(TokenUser);
  if (!buffer) return std::wstring();
  Qn::UniqueLocalMemory text;
  wchar_t* sid = nullptr;
  if (!::ConvertSidToStringSidW(static_cast<TOKEN_USER*>(buffer.get())->User.Sid, &sid)) {
    return std::wstring();
  }
  // The converted string comes from LocalAlloc; taking ownership before the copy frees it even if
  // the copy throws.
  text.reset(sid);
  return std::wstring(sid);
}

ProcessTokenTests GetProcessTokenTests() {
  return ProcessTokenTests{g_isElevated.load(), g_isLowIntegrity.load()};
}

ProcessTokenTests LoggingTestSeams::SetProcessTokenTests(ProcessTokenTests tests) {
  // Read before either store, so passing the result back in restores the earlier tests.
  ProcessTokenTests previous = GetProcessTokenTests();
  g_isElevated.store(tests.isElevatedAdministrator ? tests.isElevatedAdministrator
                                                   : &IsElevatedAdministrator);
  g_isLowIntegrity.store(tests.isLowIntegrityProcess ? tests.isLowIntegrityProcess
                                                     : &IsLowIntegrityProcess);
  return previous;
}

}  // namespace QnOrbLogging
