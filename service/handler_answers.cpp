#include "service/handler_answers.h"

#include "logging/qn_orb_log.h"

namespace Qn::Varn {

namespace {
constexpr QnOrbLogging::Level kRejectedRequest = QnOrbLogging::Level::kWarning;
}  // namespace

QnVarnApiError_enum BadRequest(const char* function, const wchar_t* message) {
  QN_ORB_LOG_AS(function, kRejectedRequest, L"%ls", message);
  return QnVarnApiError_BadRequest;
}

QnVarnApiError_enum NoSession(const char* function) {
  QN_ORB_LOG_AS(function, kRejectedRequest, L"Session doesn't exist.");
  return QnVarnApiError_NoSession;
}

}  // namespace Qn::Varn
