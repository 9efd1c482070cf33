// Vault operations on the entries of the open storage: 1230, 1231, 1232, 1233, 1234, 1702,
// 1801, 1802. Entries, references, addresses and the export and import arguments are
// the vault library's own; they pass through unread, but for a path holding a zero byte,
// which is refused (3) before the vault call as a secret holding one is.
#include "logging/qn_orb_log.h"
#include "plugin/varn_api_plugin.h"
#include "service/handler_answers.h"
#include "service/request_arguments.h"
#include "service/vault_answer.h"

using QnOrbLogging::Level;
using namespace Qn::Varn;

namespace {

// The vault library takes paths as zero-terminated texts: one holding a zero byte would
// reach it cut short (everything from the zero byte on dropped), naming another file
// than the one the client asked for.
bool CutShortAsPath(const std::string& path) { return path.find('\0') != std::string::npos; }

}  // namespace

QnVarnApiError_enum VarnApiPlugin::OnGetEntryList(const std::wstring&,
                                                  const nlohmann::json& body,
                                                  std::string& response) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  StorageGuard storage(storageLock_);
  QnVarnStorageHandle handle = 0;
  if (auto status = GetStorageHandle(storage, std::get<0>(*args), handle)) return status;
  VaultText entries;
  return AnswerText(QnVarn_GetEntryList(handle, entries.put()), entries, response);
}

QnVarnApiError_enum VarnApiPlugin::OnGetEntry(const std::wstring&, const nlohmann::json& body,
                                              std::string& response) {
  auto args = ReadArguments<Arg::Text, Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, reference] = *args;
  StorageGuard storage(storageLock_);
  QnVarnStorageHandle handle = 0;
  if (auto status = GetStorageHandle(storage, sessionId, handle)) return status;
  VaultText entry;
  return AnswerText(QnVarn_GetEntry(handle, reference.c_str(), entry.put()), entry, response);
}

QnVarnApiError_enum VarnApiPlugin::OnAddEntry(const std::wstring&, const nlohmann::json& body,
                                              std::string& response) {
  auto args = ReadArguments<Arg::Text, Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request");
  auto& [sessionId, entry] = *args;
  StorageGuard storage(storageLock_);
  QnVarnStorageHandle handle = 0;
  if (auto status = GetStorageHandle(storage, sessionId, handle)) return status;
  VaultText added;
  return AnswerText(QnVarn_AddEntry(handle, entry.c_str(), added.put()), added, response);
}

QnVarnApiError_enum VarnApiPlugin::OnUpdateEntry(const std::wstring&, const nlohmann::json& body,
                                                 std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request");
  auto& [sessionId, entry] = *args;
  StorageGuard storage(storageLock_);
  QnVarnStorageHandle handle = 0;
  if (auto status = GetStorageHandle(storage, sessionId, handle)) return status;
  return TranslateVaultCode(QnVarn_UpdateEntry(handle, entry.c_str()));
}

QnVarnApiError_enum VarnApiPlugin::OnDeleteEntry(const std::wstring&, const nlohmann::json& body,
                                                 std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, reference] = *args;
  StorageGuard storage(storageLock_);
  QnVarnStorageHandle handle = 0;
  if (auto status = GetStorageHandle(storage, sessionId, handle)) return status;
  return TranslateVaultCode(QnVarn_DeleteEntry(handle, reference.c_str()));
}

// The entries found carry their passwords: they leave encoded for the session.
QnVarnApiError_enum VarnApiPlugin::OnGetEntriesByUrl(const std::wstring&,
                                                     const nlohmann::json& body,
                                                     std::string& response) {
  auto args = ReadArguments<Arg::Text, Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, url] = *args;
  // The session itself is needed for encoding the answer, so GetStorageHandle, which only checks
  // that it exists, is not enough. The shared pointer keeps it usable if it leaves the table
  // before the answer is built.
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  std::lock_guard storage(storageLock_);
  // Same answer as GetStorageHandle gives for a closed storage, but without its warning in the
  // log.
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  VaultSecretText entries;
  return AnswerEncoded(QnVarn_GetEntriesByUrl(storage_.handle(), url.c_str(), entries.put()),
                       entries, *session, response);
}

QnVarnApiError_enum VarnApiPlugin::OnExportEntries(const std::wstring&,
                                                   const nlohmann::json& body,
                                                   std::string& response) {
  auto args = ReadArguments<Arg::Text, Arg::Secret, Arg::Text, Arg::Enumeration, Arg::Number>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, encodedPassword, target, format, options] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  std::lock_guard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  SecretBuffer password = DecodeSecret(encodedPassword, *session);
  if (password.HoldsNul() || CutShortAsPath(target)) return QnVarnApiError_BadRequest;
  uint32_t count = 0;
  const QnVarnResult code = QnVarn_ExportEntries(storage_.handle(), password.c_str(),
                                                 target.c_str(), format, options, &count);
  password.Wipe();
  return AnswerValue(code, count, response);
}

QnVarnApiError_enum VarnApiPlugin::OnImportEntries(const std::wstring&,
                                                   const nlohmann::json& body,
                                                   std::string& response) {
  auto args = ReadArguments<Arg::Text, Arg::Text, Arg::Enumeration, Arg::Number>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, source, format, options] = *args;
  if (!FindSession(sessionId)) return NoSession(QN_ORB_FUNCTION_NAME);
  std::lock_guard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  if (CutShortAsPath(source)) return QnVarnApiError_BadRequest;
  uint32_t count = 0;
  return AnswerValue(
      QnVarn_ImportEntries(storage_.handle(), source.c_str(), format, options, &count), count,
      response);
}
