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

// Test seam: the key path read in place of kLoggingKey (same hives and views) by every
// function below that reads the logging key, so that a test sets levels and log roots
// of its own instead of changing the ones every process of the prefix shares. Empty
// (the default) is kLoggingKey. Returns the previous path; LoggingKeyPath gives the one
// in effect. Set it before the logs that should follow it are opened.
std::wstring SetLoggingKeyForTest(std::wstring keyPath);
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
// kinds of process (every process under Wine is an elevated administrator).
struct ProcessTokenTests {
  bool (*isElevatedAdministrator)();
  bool (*isLowIntegrityProcess)();
};
ProcessTokenTests GetProcessTokenTests();
// Installs `tests` (null members fall back to the real tests); returns the previous ones.
ProcessTokenTests SetProcessTokenTests(ProcessTokenTests tests);

}  // namespace QnOrbLogging
