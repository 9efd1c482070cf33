// The two early answers that every request handler shares, each logged at level 3
// under the handler's own name. The caller passes QN_ORB_FUNCTION_NAME, so the line
// names the handler ("VarnApiPlugin::OnGetEntry"), not this helper:
//
//   if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
//   if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
#pragma once

#include "service/varn_api_error.h"

namespace Qn::Varn {

// Logs `message` ("Bad request." or "Bad request") and answers 3.
[[nodiscard]]
QnVarnApiError_enum BadRequest(const char* function, const wchar_t* message);
// Logs "Session doesn't exist." and answers 5.
[[nodiscard]]
QnVarnApiError_enum NoSession(const char* function);

}  // namespace Qn::Varn
