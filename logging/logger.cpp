/*
 * Supplies the behaviour loggers share: the threshold test, the level markers and the variadic
 * entry points, which hand their arguments to the LogV of the derived class.
 */
#include "logging/logger.h"

namespace QnOrbLogging {

Logger::~Logger() = default;

// Asks the virtual IsLevelFiltered, so an override there decides this answer too.
bool Logger::IsLevelEnabled(int32_t level) { return !IsLevelFiltered(level); }

// With a threshold of 4, level 4 passes and level 5 is filtered.
bool Logger::IsLevelFiltered(int32_t level) { return level > threshold_.load(std::memory_order_relaxed); }

const char* Logger::GetLevelMarker(int32_t level) {
  switch (static_cast<Level>(level)) {
    case Level::kFatal: return "*F";
    case Level::kError: return "*E";
    case Level::kWarning: return ".W";
    case Level::kInfo: return " I";
    case Level::kDebug: return " D";
    case Level::kVerbose: return " V";
  }
  return "  ";
}

int32_t Logger::GetHeaderLevel(uint32_t flags) {
  return LevelNumber(HasOpenFlag(flags, OpenFlag::kHeaderAtDebugLevel) ? Level::kDebug : Level::kInfo);
}

void Logger::Log(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, nullptr, format, args);
  va_end(args);
}

void Logger::Log(int32_t level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  LogV(level, nullptr, format, args);
  va_end(args);
}

}  // namespace QnOrbLogging
