// The last step of every vault request handler: translate the vault library's code
// into the request's status and fill the response only when that status is 0. One
// function per response form: the library's text passed on unchanged, a secret text
// encoded for the session, a positional result object. An out value of the library is
// read only after a successful call.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "service/ipc_channel.h"
#include "service/session.h"
#include "service/varn_api_error.h"
#include "service/vault_text.h"

namespace Qn::Varn {

// The library's text copied byte for byte.
[[nodiscard]]
QnVarnApiError_enum AnswerText(QnVarnResult code, const VaultText& text, std::string& response);

// The library's secret text encoded with the session's token (EncodeSecret).
[[nodiscard]]
QnVarnApiError_enum AnswerEncoded(QnVarnResult code, const VaultSecretText& text,
                                  const Session& session, std::string& response);

// A compact JSON object of positional results, e.g. {"1":5}.
[[nodiscard]]
QnVarnApiError_enum AnswerObject(QnVarnResult code, const nlohmann::json& result,
                                 std::string& response);

// The result object of one out value, {"1": value}, in the JSON kind of its type (an
// unsigned count, a signed strength, a 64-bit time stamp).
template <typename Value>
[[nodiscard]]
QnVarnApiError_enum AnswerValue(QnVarnResult code, const Value& value, std::string& response) {
  const QnVarnApiError_enum status = TranslateVaultCode(code);
  if (status == QnVarnApiError_Success) response = Ipc::CompactJson({{"1", value}});
  return status;
}

}  // namespace Qn::Varn
