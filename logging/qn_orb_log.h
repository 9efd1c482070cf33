// Free functions of the logging library and the QN_ORB_LOG and QN_ORB_LOG_AS call-site
// macros.
//
// Every entry point forwards to the one process-wide logger (created on first use,
// destroyed when the module unloads), returns nothing and never fails visibly; each
// leaves the thread's last-error value as it was. Before OpenLog nothing of level 1 or
// above is written. Levels: 1 Fatal, 2 Error, 3 Warning, 4 Info, 5 Debug, 6 Verbose.
#pragma once

#include <atomic>
#include <cstdint>

#include "logging/function_name.h"
#include "logging/log_level.h"
#include "logging/refresh_period.h"
#include "logging/split_tick_count.h"

// The one platform call the inline level check makes, declared as the platform headers
// do so that this header does not pull <windows.h> into every file that logs.
extern "C" __declspec(dllimport) unsigned long long __stdcall GetTickCount64(void);

namespace QnOrbLogging {

class Logger;

Logger& GetLogger();

void OpenLog(const wchar_t* namespaceName, const wchar_t* product, const wchar_t* component,
             int threshold, uint32_t flags);
void OpenLog(const wchar_t* product, const wchar_t* component, int threshold, uint32_t flags);
void OpenLog(const char* namespaceName, const char* product, const char* component,
             int threshold, uint32_t flags);
void OpenLog(const char* product, const char* component, int threshold, uint32_t flags);

// `function` is the qualified name of the calling function, or null.
void LogW(int level, const char* function, const wchar_t* format, ...);
void LogA(int level, const char* function, const char* format, ...);
void LogPlainW(int level, const wchar_t* format, ...);
void LogPlainA(int level, const char* format, ...);

bool IsLevelEnabled(int level);
void CloseLog();
void FlushLog();

namespace detail {

// What a call site's level check reads: the process-wide logger's threshold and the tick
// count of its last configuration refresh (0: never).
struct LevelGate {
  const std::atomic<int32_t>* threshold;
  const SplitTickCount* lastRefresh;
};
// Published once the process-wide logger exists; null before.
extern std::atomic<const LevelGate*> g_processGate;

// False only when the message is certainly filtered: the logger exists, no refresh is
// due and the level is above the threshold. Costs a tick-count read, a 64-bit load and
// a comparison; everything else (refresh, formatting) is left to LogW.
inline bool MayBeEnabled(int level) {
  const LevelGate* gate = g_processGate.load(std::memory_order_acquire);
  if (gate == nullptr) return true;
  const uint64_t now = ::GetTickCount64();
  if (IsRefreshDue(gate->lastRefresh->Load(), now)) return true;
  return level <= gate->threshold->load(std::memory_order_relaxed);
}

template <typename... Args>
inline __attribute__((always_inline)) void LogAtCallSite(int level, const char* function,
                                                         const wchar_t* format, Args... args) {
  if (MayBeEnabled(level)) ::QnOrbLogging::LogW(level, function, format, args...);
}

}  // namespace detail

}  // namespace QnOrbLogging

// QN_ORB_LOG(level, L"format", ...): `level` a QnOrbLogging::Level (or its number); wide printf-style format with the C runtime's
// conventions ("%ls" wide string, "%hs" narrow string, "%d" signed 32-bit). The
// qualified name of the enclosing function ("VarnApiPlugin::PluginMain") is made at
// compile time (QN_ORB_FUNCTION_NAME, logging/function_name.h). A filtered message is
// rejected at the call site without calling into the library.
#define QN_ORB_LOG(level, format, ...) \
  QN_ORB_LOG_AS(QN_ORB_FUNCTION_NAME, level, format __VA_OPT__(, ) __VA_ARGS__)

// QN_ORB_LOG_AS(function, level, L"format", ...): the same line as QN_ORB_LOG, written
// under `function`, the qualified name of another function (normally a
// QN_ORB_FUNCTION_NAME that function handed down), for shared helpers that log on behalf
// of their caller: a handler's "Bad request." is logged as "VarnApiPlugin::OnX", not as
// the helper. `function` may be null (no name). Filtered at the call site alike.
#define QN_ORB_LOG_AS(function, level, format, ...)                                       \
  ::QnOrbLogging::detail::LogAtCallSite(::QnOrbLogging::LevelNumber(level), function,     \
                                        format __VA_OPT__(, ) __VA_ARGS__)
