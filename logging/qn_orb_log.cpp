#include "logging/qn_orb_log.h"

#include <cstdarg>

#include "logging/logger_win.h"

namespace QnOrbLogging {

std::atomic<const detail::LevelGate*> detail::g_processGate{nullptr};

namespace {

// Set when the process-wide logger has been destroyed (module unload): a call that comes
// later, from the destructor of another static object, then does nothing.
std::atomic<bool> g_processLoggerGone{false};

// The process-wide logger with the level gate it publishes for the call sites.
struct ProcessLogger {
  LoggerWin logger;
  detail::LevelGate gate;
  ProcessLogger() : gate{&logger.thresholdCell(), &logger.lastRefresh()} {
    detail::g_processGate.store(&gate, std::memory_order_release);
  }
  ~ProcessLogger() {
    detail::g_processGate.store(nullptr, std::memory_order_release);
    g_processLoggerGone.store(true, std::memory_order_release);
  }
};

// Inlined into every entry point: after the first call it costs one test of the
// initialisation guard.
inline __attribute__((always_inline)) LoggerWin& Instance() {
  // Thread-safe one-time construction; destroyed with the module's other statics, which
  // writes the auto-closed line.
  static ProcessLogger process;
  return process.logger;
}

}  // namespace

Logger& GetLogger() { return Instance(); }

void OpenLog(const wchar_t* namespaceName, const wchar_t* product, const wchar_t* component,
             int threshold, uint32_t flags) {
  if (g_processLoggerGone.load(std::memory_order_acquire)) return;
  Instance().Open(namespaceName, product, component, threshold, flags);
}

void OpenLog(const wchar_t* product, const wchar_t* component, int threshold, uint32_t flags) {
  if (g_processLoggerGone.load(std::memory_order_acquire)) return;
  Instance().Open(static_cast<const wchar_t*>(nullptr), product, component, threshold, flags);
}

void OpenLog(const char* namespaceName, const char* product, const char* component, int threshold,
             uint32_t flags) {
  if (g_processLoggerGone.load(std::memory_order_acquire)) return;
  Instance().Open(namespaceName, product, component, threshold, flags);
}

void OpenLog(const char* product, const char* component, int threshold, uint32_t flags) {
  if (g_processLoggerGone.load(std::memory_order_acquire)) return;
  Instance().Open(static_cast<const char*>(nullptr), product, component, threshold, flags);
}

// The process-wide logger when a message of `level` is to be written now; null when the
// logger is gone or the level is filtered (that path takes no lock and allocates nothing).
inline __attribute__((always_inline)) LoggerWin* LoggerFor(int level) {
  if (g_processLoggerGone.load(std::memory_order_acquire)) return nullptr;
  LoggerWin& logger = Instance();
  return logger.IsLevelFilteredNow(level) ? nullptr : &logger;
}

// What the four log entry points share once their arguments are in a va_list.
template <typename Char>
inline __attribute__((always_inline)) void LogIfEnabled(int level, const char* function,
                                                        const Char* format, va_list args) {
  if (LoggerWin* logger = LoggerFor(level)) logger->LogV(level, function, format, args);
}

void LogW(int level, const char* function, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogIfEnabled(level, function, format, args);
  va_end(args);
}

void LogA(int level, const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogIfEnabled(level, function, format, args);
  va_end(args);
}

void LogPlainW(int level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogIfEnabled(level, nullptr, format, args);
  va_end(args);
}

void LogPlainA(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogIfEnabled(level, nullptr, format, args);
  va_end(args);
}

bool IsLevelEnabled(int level) {
  if (g_processLoggerGone.load(std::memory_order_acquire)) return false;
  return Instance().IsLevelEnabled(level);
}

void CloseLog() {
  if (g_processLoggerGone.load(std::memory_order_acquire)) return;
  Instance().Close();
}

void FlushLog() {
  if (g_processLoggerGone.load(std::memory_order_acquire)) return;
  Instance().Flush();
}

}  // namespace QnOrbLogging
