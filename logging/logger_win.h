// QnOrbLogging::LoggerWin: the Windows logging front end.
//
// Filters by level, formats with the C runtime's wide/narrow printf conventions (in a
// 2048-unit buffer, then a 65536-unit one; a message that fits neither is replaced by
// a level-2 failure line), converts to UTF-8, composes
//   "YYYY-MM-DD hh:mm:ss.mmm [pid.tid] MK: Name: message\r\n"
// and hands the line to its file context, optionally mirroring it to the debugger
// output. It writes a blank line and a session header whenever a file context has
// just been set up, "***  LOGGING ENDED  ***" on Close and "***  LOG AUTO-CLOSED ***"
// on destruction, and re-reads the configuration at most once per 60000 ms.
//
// Thread-safe. The mutex is held only while a finished line is handed to the file
// context and during Open, Close, Flush and the refresh; it is not recursive. Every
// operation leaves the thread's last-error value as the caller had it. A filtered
// message costs a tick-count read, a 64-bit load and a comparison.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/file_context.h"
#include "logging/logger.h"
#include "logging/refresh_period.h"
#include "logging/split_tick_count.h"

namespace QnOrbLogging {

class LoggerWin : public Logger {
 public:
  static constexpr size_t kFirstBufferSize = 2048;
  static constexpr size_t kLargeBufferSize = 65536;

  LoggerWin();
  ~LoggerWin() override;

  void Open(const char* productNamespace, const char* product, const char* component,
            int32_t threshold, uint32_t flags) override;
  void Open(const wchar_t* productNamespace, const wchar_t* product, const wchar_t* component,
            int32_t threshold, uint32_t flags) override;
  void Close() override;
  void Flush() override;
  void LogV(int32_t level, const char* function, const wchar_t* format, va_list args) override;
  void LogV(int32_t level, const char* function, const char* format, va_list args) override;
  bool IsLevelFiltered(int32_t level) override;
  // The body of IsLevelFiltered, inline for the free functions' filtered path: a tick
  // read, a 64-bit load and a comparison unless a refresh is due.
  bool IsLevelFilteredNow(int32_t level) {
    const uint64_t now = tickSource_();
    const uint64_t last = lastRefresh_.Load();
    if (IsRefreshDue(last, now)) RefreshIfDue(now);
    return level > threshold_.load(std::memory_order_relaxed);
  }
  // A new file context for the caller to own (the real one; tests put a fake here).
  virtual std::unique_ptr<FileContext> CreateFileContext(const wchar_t* productNamespace,
                                                         const wchar_t* product,
                                                         const wchar_t* component,
                                                         int32_t threshold, uint32_t flags);

  bool debugOutput() const { return debugOutput_.load(std::memory_order_relaxed); }
  const SplitTickCount& lastRefresh() const { return lastRefresh_; }
  bool HasFileContext();

 protected:
  using TickSource = ULONGLONG(WINAPI*)();
  // Tick source of the refresh period (GetTickCount64); tests replace it to move time on.
  void SetTickSource(TickSource source) { tickSource_ = source; }

 private:
  // The slow path of the level check: takes the mutex and refreshes unless another
  // thread did so since `now` was read.
  void RefreshIfDue(uint64_t now);
  void Refresh(std::unique_lock<std::mutex>& lock);
  // Both LogV: filter, take the time, format (or the failure line), write the line.
  template <typename Char>
  void FormatAndWrite(int32_t level, const char* function, const Char* format, va_list args);
  void WriteLine(int32_t level, const SYSTEMTIME& time, const std::string& name, const std::string& message);
  void WriteSessionHeader(int32_t level);
  void TakeTime(SYSTEMTIME* time) const;

  std::atomic<bool> debugOutput_{false};
  std::atomic<uint32_t> flags_{0};
  std::mutex mutex_;
  std::unique_ptr<FileContext> fileContext_;
  SplitTickCount lastRefresh_;
  TickSource tickSource_ = &::GetTickCount64;
};

}  // namespace QnOrbLogging
