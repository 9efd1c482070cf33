/*
 * Gives handlers their shared early answers: each helper logs a warning under the caller's
 * function name and returns the matching status, leaving the handler to return it.
 */
#include "service/handler_answers.h"

#include "logging/qn_orb_log.h"

namespace Qn::Varn {

namespace {
constexpr int32_t kRejectedRequest = QnOrbLogging::LevelNumber(QnOrbLogging::Level::kWarning);
}  // namespace

QnVarnApiError_enum BadRequest(const char* function, const wchar_t* message) {
  // The message is passed as data, so a percent sign in it is not read as a format.
  QnOrbLogging::Detail::LogAtCallSite(kRejectedRequest, function, L"%ls", message);
  return QnVarnApiError_BadRequest;
}

QnVarnApiError_enum NoSession(const char* function) {
  QnOrbLogging::Detail::LogAtCallSite(kRejectedRequest, function, L"Session doesn't exist.");
  return QnVarnApiError_NoSession;
}

}  // namespace Qn::Varn
