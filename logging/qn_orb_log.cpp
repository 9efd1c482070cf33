// Temporary front end: accepts every call and writes nothing. Replaced by the logger.
#include "logging/qn_orb_log.h"

namespace QnOrbLogging {
void OpenLog(const wchar_t*, const wchar_t*, const wchar_t*, int, uint32_t) {}
void OpenLog(const wchar_t*, const wchar_t*, int, uint32_t) {}
void OpenLog(const char*, const char*, const char*, int, uint32_t) {}
void OpenLog(const char*, const char*, int, uint32_t) {}
void LogW(int, const char*, const wchar_t*, ...) {}
void LogA(int, const char*, const char*, ...) {}
void LogPlainW(int, const wchar_t*, ...) {}
void LogPlainA(int, const char*, ...) {}
bool IsLevelEnabled(int) { return false; }
void CloseLog() {}
void FlushLog() {}
}  // namespace QnOrbLogging
