#include "logging/logger_win.h"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "logging/file_system_path.h"
#include "logging/function_name.h"
#include "base/last_error_keeper.h"

namespace QnOrbLogging {
namespace {

constexpr DWORD kUnknownSession = 0xDEADBEEF;
constexpr int kUnknownOffsetMinutes = 3599;
constexpr int kMinutesPerHour = 60;
// Room in a line's buffer beyond the name and the message: time, ids, marker, separators.
constexpr size_t kLineFrameSize = 50;

// The C runtime's _vsnwprintf/_vsnprintf (msvcrt.dll, not mingw's C99 replacements):
// "%s" in a wide format takes a wide string, "%hs" a narrow one, "%ls" a wide one, and
// a result that does not fit `count` units gives -1 instead of the needed length.
int FormatInto(wchar_t* buffer, size_t count, const wchar_t* format, va_list args) {
  return ::_vsnwprintf(buffer, count, format, args);
}
int FormatInto(char* buffer, size_t count, const char* format, va_list args) {
  return ::_vsnprintf(buffer, count, format, args);
}

// Formats `format` into `out` (2048 units first, then 65536); at most size - 1 units are
// produced. False when the message does not fit either buffer or cannot be formatted.
template <typename Char>
bool FormatMessageText(std::basic_string<Char>& out, const Char* format, va_list args) {
  if (format == nullptr) return false;
  Char first[LoggerWin::kFirstBufferSize];
  va_list copy;
  va_copy(copy, args);
  int produced = FormatInto(first, LoggerWin::kFirstBufferSize - 1, format, copy);
  va_end(copy);
  if (produced >= 0 && static_cast<size_t>(produced) < LoggerWin::kFirstBufferSize) {
    out.assign(first, static_cast<size_t>(produced));
    return true;
  }
  std::vector<Char> large(LoggerWin::kLargeBufferSize);
  va_copy(copy, args);
  produced = FormatInto(large.data(), LoggerWin::kLargeBufferSize - 1, format, copy);
  va_end(copy);
  if (produced >= 0 && static_cast<size_t>(produced) < LoggerWin::kLargeBufferSize) {
    out.assign(large.data(), static_cast<size_t>(produced));
    return true;
  }
  return false;
}

std::string ToUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::string();
  std::string result(static_cast<size_t>(size), '\0');
  if (::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                            size, nullptr, nullptr) != size) {
    return std::string();
  }
  return result;
}

// A narrow message is UTF-8 already and is used as it is.
const std::string& ToUtf8(const std::string& text) { return text; }

// The line that replaces a message too large to format; it quotes the caller's format.
const char* TooLargeMessageLine(const wchar_t*) { return "QN_ORB_LOG failure: too large message. Format: %ls"; }
const char* TooLargeMessageLine(const char*) { return "QN_ORB_LOG failure: too large message. Format: %hs"; }

std::wstring FromUtf8(const char* text) {
  if (text == nullptr || *text == '\0') return std::wstring();
  const int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  if (size <= 0) return std::wstring();
  std::wstring result(static_cast<size_t>(size), L'\0');
  if (::MultiByteToWideChar(CP_UTF8, 0, text, -1, result.data(), size) != size) return std::wstring();
  result.resize(static_cast<size_t>(size) - 1);
  return result;
}

// Local time minus UTC, in minutes; 3599 when the time zone cannot be read.
int LocalOffsetMinutes() {
  TIME_ZONE_INFORMATION zone{};
  switch (::GetTimeZoneInformation(&zone)) {
    case TIME_ZONE_ID_DAYLIGHT:
      return -static_cast<int>(zone.Bias + zone.DaylightBias);
    case TIME_ZONE_ID_STANDARD:
    case TIME_ZONE_ID_UNKNOWN:
      return -static_cast<int>(zone.Bias + zone.StandardBias);
    default:
      return kUnknownOffsetMinutes;
  }
}

}  // namespace

LoggerWin::LoggerWin() = default;

LoggerWin::~LoggerWin() {
  const Qn::LastErrorKeeper keeper;
  try {
    Log(GetHeaderLevel(flags_.load()), "***  LOG AUTO-CLOSED ***");
    std::lock_guard<std::mutex> lock(mutex_);
    fileContext_.reset();
  } catch (...) {
    // Logging never fails visibly: what could not be done is dropped.
  }
}

std::unique_ptr<FileContext> LoggerWin::CreateFileContext(const wchar_t* productNamespace,
                                                          const wchar_t* product,
                                                          const wchar_t* component,
                                                          int32_t threshold, uint32_t flags) {
  return std::make_unique<FileContext>(std::make_unique<FileSystem::Path>(), productNamespace,
                                       product, component, threshold, flags);
}

bool LoggerWin::HasFileContext() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fileContext_ != nullptr;
}

bool LoggerWin::IsLevelFiltered(int32_t level) { return IsLevelFilteredNow(level); }

void LoggerWin::RefreshIfDue(uint64_t now) {
  // The refresh reads the registry and takes locks; the caller's error state survives it.
  const Qn::LastErrorKeeper keeper;
  try {
    std::unique_lock<std::mutex> lock(mutex_);
    // Another thread may have refreshed while this one waited: its stamp is then not
    // older than `now`, and the period has had its refresh.
    if (IsRefreshDue(lastRefresh_.Load(), now)) Refresh(lock);
  } catch (...) {
    // Logging never fails visibly: what could not be done is dropped.
  }
}

void LoggerWin::Refresh(std::unique_lock<std::mutex>& lock) {
  bool setUp = false;
  if (fileContext_) {
    setUp = fileContext_->Initialize();
    debugOutput_.store(fileContext_->IsDebugOutputEnabled());
    threshold_.exchange(fileContext_->GetLogLevel());
  }
  const uint64_t now = tickSource_();
  // 0 means "never refreshed"; a tick count of 0 itself is stored as 1.
  lastRefresh_.Store(now == 0 ? 1 : now);
  if (setUp) {
    lock.unlock();
    WriteSessionHeader(GetHeaderLevel(flags_.load()));
    lock.lock();
  }
}

void LoggerWin::TakeTime(SYSTEMTIME* time) const {
  if (HasOpenFlag(flags_.load(std::memory_order_relaxed), OpenFlag::kUtcTime)) {
    ::GetSystemTime(time);
  } else {
    ::GetLocalTime(time);
  }
}

template <typename Char>
void LoggerWin::FormatAndWrite(int32_t level, const char* function, const Char* format, va_list args) {
  if (IsLevelFiltered(level)) return;
  SYSTEMTIME time;
  TakeTime(&time);
  const Qn::LastErrorKeeper keeper;
  try {
    std::basic_string<Char> message;
    if (!FormatMessageText(message, format, args)) {
      static constexpr Char kNoFormat[1] = {};
      Log(LevelNumber(Level::kError), TooLargeMessageLine(format), format ? format : kNoFormat);
      return;
    }
    WriteLine(level, time, TidyFunctionName(function), ToUtf8(message));
  } catch (...) {
    // Logging never fails visibly: what could not be done is dropped.
  }
}

void LoggerWin::LogV(int32_t level, const char* function, const wchar_t* format, va_list args) {
  FormatAndWrite(level, function, format, args);
}

void LoggerWin::LogV(int32_t level, const char* function, const char* format, va_list args) {
  FormatAndWrite(level, function, format, args);
}

void LoggerWin::WriteLine(int32_t level, const SYSTEMTIME& time, const std::string& name,
                          const std::string& message) {
  const size_t size = name.size() + message.size() + kLineFrameSize;
  std::string line(size, '\0');
  const int produced = ::_snprintf(line.data(), size, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%04x.%04x] %s: %s%s\r\n",
                                   time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
                                   time.wSecond, time.wMilliseconds,
                                   static_cast<unsigned>(::GetCurrentProcessId()),
                                   static_cast<unsigned>(::GetCurrentThreadId()), GetLevelMarker(level),
                                   name.c_str(), message.c_str());
  if (produced < 0 || static_cast<size_t>(produced) > size) return;
  line.resize(static_cast<size_t>(produced));
  if (debugOutput_.load(std::memory_order_relaxed)) ::OutputDebugStringA(line.c_str());
  std::lock_guard<std::mutex> lock(mutex_);
  if (fileContext_) fileContext_->Write(line);
}

void LoggerWin::WriteSessionHeader(int32_t level) {
  if (IsLevelFiltered(level)) return;
  DWORD session = kUnknownSession;
  DWORD id = 0;
  if (::ProcessIdToSessionId(::GetCurrentProcessId(), &id)) session = id;
  const int offset = LocalOffsetMinutes();
  const int hours = offset / kMinutesPerHour;
  const int minutes = offset - kMinutesPerHour * hours;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fileContext_) fileContext_->Write("\r\n");
  }
  if (HasOpenFlag(flags_.load(), OpenFlag::kUtcTime)) {
    Log(level, "***  LOGGING STARTED  *** (UTC+00:00, local:%+02d:%02d, session: 0x%x)", hours, minutes,
        static_cast<unsigned>(session));
  } else {
    Log(level, "***  LOGGING STARTED  *** (UTC%+02d:%02d, session: 0x%x)", hours, minutes,
        static_cast<unsigned>(session));
  }
}

void LoggerWin::Open(const char* productNamespace, const char* product, const char* component,
                     int32_t threshold, uint32_t flags) {
  const Qn::LastErrorKeeper keeper;
  try {
    const std::wstring wideNamespace = FromUtf8(productNamespace);
    const std::wstring wideProduct = FromUtf8(product);
    const std::wstring wideComponent = FromUtf8(component);
    Open(wideNamespace.c_str(), wideProduct.c_str(), wideComponent.c_str(), threshold, flags);
  } catch (...) {
    // Logging never fails visibly: what could not be done is dropped.
  }
}

void LoggerWin::Open(const wchar_t* productNamespace, const wchar_t* product, const wchar_t* component,
                     int32_t threshold, uint32_t flags) {
  const Qn::LastErrorKeeper keeper;
  try {
    const std::wstring ns = productNamespace ? productNamespace : L"";
    const std::wstring productName = product ? product : L"";
    const std::wstring componentName = component ? component : L"";
    std::unique_lock<std::mutex> lock(mutex_);
    if (fileContext_) return;
    flags_.store(flags);
    fileContext_ = CreateFileContext(ns.c_str(), productName.c_str(), componentName.c_str(), threshold, flags);
    if (HasOpenFlag(flags, OpenFlag::kDeferredOpen)) {
      threshold_.exchange(LevelNumber(Level::kVerbose));
      debugOutput_.store(false);
      // The set-up follows at the next level check, even when a check before Open
      // stamped a refresh (without a file context) less than a period ago.
      lastRefresh_.Store(0);
    } else {
      threshold_.exchange(threshold);
      Refresh(lock);
    }
  } catch (...) {
    // Logging never fails visibly: what could not be done is dropped.
  }
}

void LoggerWin::Close() {
  const Qn::LastErrorKeeper keeper;
  try {
    Log(GetHeaderLevel(flags_.load()), "***  LOGGING ENDED  ***");
    {
      std::lock_guard<std::mutex> lock(mutex_);
      fileContext_.reset();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      lastRefresh_.Store(0);
    }
  } catch (...) {
    // Logging never fails visibly: what could not be done is dropped.
  }
}

void LoggerWin::Flush() {
  const Qn::LastErrorKeeper keeper;
  try {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fileContext_) fileContext_->Flush();
  } catch (...) {
    // Logging never fails visibly: what could not be done is dropped.
  }
}

}  // namespace QnOrbLogging
