// Free functions of the logging library and the QN_ORB_LOG call-site macro.
//
// Every entry point forwards to the one process-wide logger (created on first use,
// destroyed when the module unloads), returns nothing and never fails visibly; each
// leaves the thread's last-error value as it was. Before OpenLog nothing of level 1 or
// above is written. Levels: 1 Fatal, 2 Error, 3 Warning, 4 Info, 5 Debug, 6 Verbose.
#pragma once

#include <cstdint>

#include "logging/function_name.h"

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

}  // namespace QnOrbLogging

// QN_ORB_LOG(level, L"format", ...): wide printf-style format with the C runtime's
// conventions ("%ls" wide string, "%hs" narrow string, "%d" signed 32-bit). The
// qualified name of the enclosing function ("VarnApiPlugin::PluginMain") is made at
// compile time (QN_ORB_FUNCTION_NAME, logging/function_name.h).
#define QN_ORB_LOG(level, format, ...) \
  ::QnOrbLogging::LogW((level), QN_ORB_FUNCTION_NAME, format __VA_OPT__(, ) __VA_ARGS__)
