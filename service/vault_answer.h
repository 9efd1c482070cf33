// The last step of every vault request handler: translate the vault library's code
// into the request's status and fill the response only when that status is 0. One
// function per response form: the library's text passed on unchanged, a secret text
// encoded for the session, a positional result object.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "service/session.h"
#include "service/varn_api_error.h"
#include "service/vault_text.h"

namespace Qn::Varn {

// The library's text copied byte for byte.
QnVarnApiError_enum AnswerText(QnVarnResult code, const VaultText& text, std::string& response);

// The library's secret text encoded with the session's token (EncodeSecret).
QnVarnApiError_enum AnswerEncoded(QnVarnResult code, const VaultSecretText& text,
                                  const Session& session, std::string& response);

// A compact JSON object of positional results, e.g. {"1":5}.
QnVarnApiError_enum AnswerObject(QnVarnResult code, const nlohmann::json& result,
                                 std::string& response);

}  // namespace Qn::Varn
