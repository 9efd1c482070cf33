// QnOrbLogging::Level: the levels of a log line, 1 (most severe) to 6. A line is written
// when its level is at most the logger's threshold.
#pragma once

#include <cstdint>

namespace QnOrbLogging {

enum class Level : int32_t {
  kFatal = 1,
  kError = 2,
  kWarning = 3,
  kInfo = 4,
  kDebug = 5,
  kVerbose = 6,
};

constexpr int32_t LevelNumber(int32_t level) { return level; }
constexpr int32_t LevelNumber(Level level) { return static_cast<int32_t>(level); }

}  // namespace QnOrbLogging
