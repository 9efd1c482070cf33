#include "logging/qn_orb_log.h"

#include <cstdarg>

#include "logging/logger_win.h"

namespace QnOrbLogging {

Logger& GetLogger() {
  // Thread-safe one-time construction; destroyed with the module's other statics, which
  // writes the auto-closed line.
  static LoggerWin logger;
  return logger;
}

void OpenLog(const wchar_t* namespaceName, const wchar_t* product, const wchar_t* component,
             int threshold, uint32_t flags) {
  GetLogger().Open(namespaceName, product, component, threshold, flags);
}

void OpenLog(const wchar_t* product, const wchar_t* component, int threshold, uint32_t flags) {
  GetLogger().Open(static_cast<const wchar_t*>(nullptr), product, component, threshold, flags);
}

void OpenLog(const char* namespaceName, const char* product, const char* component, int threshold,
             uint32_t flags) {
  GetLogger().Open(namespaceName, product, component, threshold, flags);
}

void OpenLog(const char* product, const char* component, int threshold, uint32_t flags) {
  GetLogger().Open(static_cast<const char*>(nullptr), product, component, threshold, flags);
}

void LogW(int level, const char* function, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  GetLogger().LogV(level, function, format, args);
  va_end(args);
}

void LogA(int level, const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  GetLogger().LogV(level, function, format, args);
  va_end(args);
}

void LogPlainW(int level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  GetLogger().LogV(level, nullptr, format, args);
  va_end(args);
}

void LogPlainA(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  GetLogger().LogV(level, nullptr, format, args);
  va_end(args);
}

bool IsLevelEnabled(int level) { return GetLogger().IsLevelEnabled(level); }

void CloseLog() { GetLogger().Close(); }

void FlushLog() { GetLogger().Flush(); }

}  // namespace QnOrbLogging
