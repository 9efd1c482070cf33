// Vault operations on the master password (1110, 1244, 1243), the password tools (2002,
// 2003), QR-code transfer (1700, 1701), the secure settings (1241, 1242) and the storage
// tools (1240, 2001, 1901, 1902).
//
// The password tools and the QR-code conversions need no open storage (the QR-code calls
// work on the storage file, whose path never changes once initialised), so they run
// without storageLock_ and may overlap a handler that holds the storage.
#include "logging/qn_orb_log.h"
#include "plugin/varn_api_plugin.h"
#include "service/handler_answers.h"
#include "service/request_arguments.h"
#include "service/vault_answer.h"

using QnOrbLogging::Level;
using namespace Qn::Varn;

namespace {

using PasswordCall = QnVarnResult(__stdcall*)(QnVarnStorageHandle handle, const char* password);

// A check of one password against the open storage: an empty password (also one that
// was not valid Base64) or one holding a zero byte is a bad request that reaches no vault
// call and logs nothing.
QnVarnApiError_enum CallWithPassword(PasswordCall call, QnVarnStorageHandle handle,
                                     const std::string& encodedPassword, const Session& session) {
  SecretBuffer password = DecodeSecret(encodedPassword, session);
  if (!IsUsablePassword(password)) return QnVarnApiError_BadRequest;
  // The caller holds storageLock_ and has checked that the storage is open, so no other handler
  // that takes the lock can close the handle during this call.
  const QnVarnResult code = call(handle, password.c_str());
  // The password is wiped as soon as the vault has answered; the translation needs only the code.
  password.Wipe();
  return TranslateVaultCode(code);
}

}  // namespace

// Hands both passwords to the vault in one call, so the comparison with the current password and
// the change are left to the library. Unlike CallWithPassword, it lets an empty password through,
// and the library's code then decides the answer.
QnVarnApiError_enum VarnApiPlugin::OnChangePassword(const std::wstring&,
                                                    const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Secret, Arg::Secret>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, encodedCurrent, encodedNext] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  std::lock_guard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  // Decoding waits until the session and the storage are known to be usable, so a request refused
  // earlier never has its passwords in clear text here.
  SecretBuffer current = DecodeSecret(encodedCurrent, *session);
  SecretBuffer next = DecodeSecret(encodedNext, *session);
  // The library receives plain C strings, which end at the first zero byte: a password "ab", zero,
  // "cd" would arrive as "ab". Refusing it prevents a change to a shorter password than the client
  // sent.
  if (current.HoldsNul() || next.HoldsNul()) return QnVarnApiError_BadRequest;
  const QnVarnResult code =
      QnVarn_ChangeMasterPassword(storage_.handle(), current.c_str(), next.c_str());
  // Both buffers are wiped whether or not the change succeeded, before the code is translated.
  current.Wipe();
  next.Wipe();
  return TranslateVaultCode(code);
}

// Checks the password against the storage that is open now and does not open one itself. With a
// closed storage the answer is StorageNotOpen, whatever the password is.
QnVarnApiError_enum VarnApiPlugin::OnIsValidPassword(const std::wstring&,
                                                     const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Secret>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, encodedPassword] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  std::lock_guard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  // The lock guard lives until the return, so the handle read here stays in use under storageLock_
  // until the vault has answered.
  return CallWithPassword(&QnVarn_IsValidMasterPassword, storage_.handle(), encodedPassword,
                          *session);
}

// Takes the same path as OnIsValidPassword and differs only in the vault call it passes on. An
// empty password therefore ends as a bad request before any merge begins.
QnVarnApiError_enum VarnApiPlugin::OnMergeWithPassword(const std::wstring&,
                                                       const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Secret>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, encodedPassword] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  std::lock_guard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  return CallWithPassword(&QnVarn_MergeWithPassword, storage_.handle(), encodedPassword, *session);
}

// Needs a session, whose data decodes the password, but no storage. An empty password is not
// refused: the library rates it like any other, so a client can ask while the user has typed
// nothing yet.
QnVarnApiError_enum VarnApiPlugin::OnGetPasswordStrength(const std::wstring&,
                                                         const nlohmann::json& body,
                                                         std::string& response) {
  auto args = ReadArguments<Arg::Text, Arg::Secret>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request");
  auto& [sessionId, encodedPassword] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  SecretBuffer password = DecodeSecret(encodedPassword, *session);
  if (password.HoldsNul()) return QnVarnApiError_BadRequest;
  // The value starts at zero, so it is defined even if the library fails without writing it.
  // AnswerValue receives it together with the code.
  int32_t strength = 0;
  const QnVarnResult code = QnVarn_GetPasswordStrength(password.c_str(), &strength);
  password.Wipe();
  return AnswerValue(code, strength, response);
}

// The length is signed and is not checked here, so zero or a negative number reaches the library,
// whose code becomes the answer. The four flags are passed on in the order of the request, so
// reordering them in either place changes what the client gets.
QnVarnApiError_enum VarnApiPlugin::OnGenerateRandomPassword(const std::wstring&,
                                                            const nlohmann::json& body,
                                                            std::string& response) {
  auto args = ReadArguments<Arg::Text, Arg::SignedNumber, Arg::Flag, Arg::Flag, Arg::Flag,
                            Arg::Flag>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request");
  auto& [sessionId, length, flag1, flag2, flag3, flag4] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  // The generated password is a secret, so it is held as VaultSecretText and leaves through
  // AnswerEncoded, which also gets the session, and not through AnswerText.
  VaultSecretText password;
  return AnswerEncoded(
      QnVarn_GenerateRandomPassword(length, flag1, flag2, flag3, flag4, password.put()), password,
      *session, response);
}

// The data arrives as a secret; the QR-code string made of it is meant to be shown and
// leaves as the library's text.
QnVarnApiError_enum VarnApiPlugin::OnMakeQRCodeString(const std::wstring&,
                                                      const nlohmann::json& body,
                                                      std::string& response) {
  auto args = ReadArguments<Arg::Text, Arg::Secret>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, encodedData] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  SecretBuffer data = DecodeSecret(encodedData, *session);
  // Empty data is passed on to the library. A zero byte is refused because the C string would end
  // there and the QR code would silently carry only the first part.
  if (data.HoldsNul()) return QnVarnApiError_BadRequest;
  VaultText qrCode;
  const QnVarnResult code =
      QnVarn_GetQRCodeStringFromData(storagePath_.c_str(), data.c_str(), qrCode.put());
  // The data is wiped before the answer is built, which needs only the QR-code string.
  data.Wipe();
  return AnswerText(code, qrCode, response);
}

// Reverse of OnMakeQRCodeString, with the protection the other way round: the QR-code string
// arrives as plain text and is not decoded, while the data read from it is a secret and goes back
// encoded for the session.
QnVarnApiError_enum VarnApiPlugin::OnGetDataFromQRCodeString(const std::wstring&,
                                                             const nlohmann::json& body,
                                                             std::string& response) {
  auto args = ReadArguments<Arg::Text, Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, qrCode] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  VaultSecretText data;
  return AnswerEncoded(
      QnVarn_GetDataFromQRCodeString(storagePath_.c_str(), qrCode.c_str(), data.put()), data,
      *session, response);
}

// Any name is accepted, also those the plug-in reads itself ("Autolock",
// "EncryptionToken"): every session may change the open storage as a whole.
QnVarnApiError_enum VarnApiPlugin::OnSetVariable(const std::wstring&, const nlohmann::json& body,
                                                 std::string&) {
  // Only the value travels as a secret; the name is plain text and goes to the library as it came.
  auto args = ReadArguments<Arg::Text, Arg::Text, Arg::Secret>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, name, encodedValue] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  std::lock_guard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  SecretBuffer value = DecodeSecret(encodedValue, *session);
  // An empty value is allowed and reaches the library as an empty string. A value with a zero byte
  // would be stored cut off at that byte, so it is refused.
  if (value.HoldsNul()) return QnVarnApiError_BadRequest;
  const QnVarnResult code = QnVarn_SetSecureSetting(storage_.handle(), name.c_str(), value.c_str());
  value.Wipe();
  return TranslateVaultCode(code);
}

// Counterpart of OnSetVariable: the name is plain, the value returns encoded for the session. A
// name that the library does not know has no case of its own here; the code it returns goes to
// AnswerEncoded with the rest.
QnVarnApiError_enum VarnApiPlugin::OnGetVariable(const std::wstring&, const nlohmann::json& body,
                                                 std::string& response) {
  auto args = ReadArguments<Arg::Text, Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, name] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  // Held until the answer has been built, so the storage cannot be closed by another handler
  // between the check and the read.
  std::lock_guard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  VaultSecretText value;
  return AnswerEncoded(QnVarn_GetSecureSetting(storage_.handle(), name.c_str(), value.put()), value,
                       *session, response);
}

QnVarnApiError_enum VarnApiPlugin::OnGetInfo(const std::wstring&, const nlohmann::json& body,
                                             std::string& response) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  StorageGuard storage(storageLock_);
  QnVarnStorageHandle handle = 0;
  if (auto status = GetStorageHandle(storage, std::get<0>(*args), handle)) return status;
  VaultText info;
  return AnswerText(QnVarn_GetInfo(handle, info.put()), info, response);
}

QnVarnApiError_enum VarnApiPlugin::OnStorageAnalyze(const std::wstring&,
                                                    const nlohmann::json& body,
                                                    std::string& response) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request");
  StorageGuard storage(storageLock_);
  QnVarnStorageHandle handle = 0;
  if (auto status = GetStorageHandle(storage, std::get<0>(*args), handle)) return status;
  VaultText analysis;
  return AnswerText(QnVarn_StorageAnalyze(handle, analysis.put()), analysis, response);
}

// The time stamp keeps all 64 bits.
QnVarnApiError_enum VarnApiPlugin::OnGetRecoveryCreatedTimestamp(const std::wstring&,
                                                                 const nlohmann::json& body,
                                                                 std::string& response) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request");
  StorageGuard storage(storageLock_);
  QnVarnStorageHandle handle = 0;
  if (auto status = GetStorageHandle(storage, std::get<0>(*args), handle)) return status;
  int64_t timestamp = 0;
  return AnswerValue(QnVarn_GetRecoveryCreatedTimestamp(handle, &timestamp), timestamp, response);
}

QnVarnApiError_enum VarnApiPlugin::OnUpdateRecoveryCreatedTimestamp(const std::wstring&,
                                                                    const nlohmann::json& body,
                                                                    std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request");
  StorageGuard storage(storageLock_);
  QnVarnStorageHandle handle = 0;
  if (auto status = GetStorageHandle(storage, std::get<0>(*args), handle)) return status;
  return TranslateVaultCode(QnVarn_UpdateRecoveryCreatedTimestamp(handle));
}
