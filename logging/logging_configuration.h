// Logging configuration: the values the log file context reads from the registry, the
// environment and the process's token.
//
// Numeric values ("LogLevel", "LogMaxSizeKB", "DebugOutputLogging") come from
// HKEY_LOCAL_MACHINE\SOFTWARE\Quillon\ORB\Logging in the 64-bit view: the component
// subkey first, then the product subkey, then the logging key itself; a stored
// 0xFFFFFFFF in the first two counts as not set. Nothing is cached: every call reads
// again. Every failure gives the default or an empty result and is not reported.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace QnOrbLogging {

inline constexpr wchar_t kLoggingKey[] = L"SOFTWARE\\Quillon\\ORB\\Logging";
inline constexpr wchar_t kShellFoldersKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// The key path every function below reads the logging values from: kLoggingKey unless a
// test moved it (logging/logging_test_seams.h).
std::wstring LoggingKeyPath();

// Kinds of process, which decide the log root.
enum class ProcessKind {
  kElevated = 0,
  kUser = 1,
  kLowIntegrity = 2,
};

int32_t ReadLoggingValue(const wchar_t* valueName, const wchar_t* product, const wchar_t* component,
                         int32_t defaultValue);
int32_t ReadLogLevel(const wchar_t* product, const wchar_t* component, int32_t defaultLevel);
// "LogMaxSizeKB" (default 50) times 1024, in unsigned 32-bit arithmetic.
uint32_t ReadLogMaxFileSize(const wchar_t* product, const wchar_t* component);
bool ReadDebugOutputLogging(const wchar_t* product, const wchar_t* component);

// The root folder for a kind of process, exactly as found (possibly empty).
std::wstring GetLogRootFolder(ProcessKind kind);

bool IsElevatedAdministrator();
bool IsLowIntegrityProcess();
// String form of the process user's SID ("S-1-5-21-..."), empty on any failure.
std::wstring GetCurrentUserSid();

// A REG_DWORD value, or `defaultValue` when the key, the value or its type is missing.
int32_t ReadRegistryDword(HKEY hive, const wchar_t* key, const wchar_t* valueName, REGSAM view,
                          int32_t defaultValue);
// A REG_SZ or REG_EXPAND_SZ value taken literally (not expanded), without one trailing
// NUL; empty on any failure or other type.
std::wstring ReadRegistryString(HKEY hive, const wchar_t* key, const wchar_t* valueName, REGSAM view);

// The answers of the two token tests as the file context sees them. The defaults are
// IsElevatedAdministrator and IsLowIntegrityProcess; tests replace them to play other
// kinds of process (logging/logging_test_seams.h).
struct ProcessTokenTests {
  bool (*isElevatedAdministrator)();
  bool (*isLowIntegrityProcess)();
};
ProcessTokenTests GetProcessTokenTests();

}  // namespace QnOrbLogging
