// QnOrbLogging::Logger: the interface of the logging front end.
//
// A message is written when its level is at most the current threshold (signed
// comparison). The threshold starts at 0, so nothing of level 1 or above passes before
// the log is opened; it is replaced by atomic exchange and read without a lock, so a
// filtered message costs no lock and no allocation. No operation reports an error to
// its caller.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "logging/log_level.h"
#include "logging/open_flag.h"

namespace QnOrbLogging {

class Logger {
 public:
  Logger() = default;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  virtual ~Logger();

  // `productNamespace` may be null. Narrow strings are UTF-8.
  virtual void Open(const char* productNamespace, const char* product, const char* component,
                    int32_t threshold, uint32_t flags) = 0;
  virtual void Open(const wchar_t* productNamespace, const wchar_t* product, const wchar_t* component,
                    int32_t threshold, uint32_t flags) = 0;
  virtual void Close() = 0;
  virtual void Flush() = 0;
  // `function` is the qualified name of the caller, or null.
  virtual void LogV(int32_t level, const char* function, const wchar_t* format, va_list args) = 0;
  virtual void LogV(int32_t level, const char* function, const char* format, va_list args) = 0;
  virtual bool IsLevelEnabled(int32_t level);
  virtual bool IsLevelFiltered(int32_t level);
  // "*F", "*E", ".W", " I", " D", " V" for levels 1 to 6; two spaces for any other.
  virtual const char* GetLevelMarker(int32_t level);
  // 5 when open flag 0x02 is set, otherwise 4.
  virtual int32_t GetHeaderLevel(uint32_t flags);
  // Without a function name.
  virtual void Log(int32_t level, const char* format, ...);
  virtual void Log(int32_t level, const wchar_t* format, ...);

  int32_t threshold() const { return threshold_.load(std::memory_order_relaxed); }
  const std::atomic<int32_t>& thresholdCell() const { return threshold_; }

 protected:
  std::atomic<int32_t> threshold_{0};
};

}  // namespace QnOrbLogging
