/*
 * Each function translates the vault's code, then branches on the translated status. On failure
 * the caller's response string keeps its earlier contents and the vault's out value goes unread.
 */
#include "service/vault_answer.h"

#include "service/ipc_channel.h"

namespace Qn::Varn {

QnVarnApiError_enum AnswerText(QnVarnResult code, const VaultText& text, std::string& response) {
  const QnVarnApiError_enum status = TranslateVaultCode(code);
  // A null library text is viewed as empty, so success then clears the response.
  if (status == QnVarnApiError_Success) response.assign(text.view());
  return status;
}

QnVarnApiError_enum AnswerEncoded(QnVarnResult code, const VaultSecretText& text,
                                  const Session& session, std::string& response) {
  const QnVarnApiError_enum status = TranslateVaultCode(code);
  // Encodes straight from the library's buffer; this function makes no plain copy of the secret.
  if (status == QnVarnApiError_Success) response = EncodeSecret(text.view(), session);
  return status;
}

QnVarnApiError_enum AnswerObject(QnVarnResult code, const nlohmann::json& result,
                                 std::string& response) {
  const QnVarnApiError_enum status = TranslateVaultCode(code);
  if (status == QnVarnApiError_Success) response = Ipc::CompactJson(result);
  return status;
}

}  // namespace Qn::Varn
