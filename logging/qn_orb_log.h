// Free functions of the logging library and the QN_ORB_LOG call-site macro.
//
// Every entry point forwards to the one process-wide logger, returns nothing and
// never fails visibly. Before OpenLog nothing of level 1 or above is written.
// Levels: 1 Fatal, 2 Error, 3 Warning, 4 Info, 5 Debug, 6 Verbose.
#pragma once

#include <cstdint>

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

// The compiler's spelling of the enclosing function; the logger turns it into the
// qualified name ("VarnApiPlugin::PluginMain") before it is written.
#define QN_ORB_FUNCTION_NAME __PRETTY_FUNCTION__

// QN_ORB_LOG(level, L"format", ...): wide printf-style format ("%ls" wide string,
// "%hs" narrow string, "%d" signed 32-bit).
#define QN_ORB_LOG(level, format, ...) \
  ::QnOrbLogging::LogW((level), QN_ORB_FUNCTION_NAME, format __VA_OPT__(, ) __VA_ARGS__)
