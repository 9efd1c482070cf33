// Sessions and storage joining: 980, 987, 988, 992, the session table and the proof of a
// client's channel.
#include <thread>

#include "logging/call_guarded.h"
#include "logging/qn_orb_log.h"
#include "platform/encoding.h"
#include "platform/random_bytes.h"
#include "plugin/varn_api_plugin.h"
#include "scheduler/func_task.h"
#include "service/ipc_channel.h"
#include "service/handler_answers.h"
#include "service/request_arguments.h"
#include "service/vault_text.h"

using QnOrbLogging::Level;
using namespace Qn::Varn;

namespace {

constexpr int kValidationRetries = 50;
constexpr auto kValidationRetryPause = std::chrono::milliseconds(100);

}  // namespace

QnVarnApiError_enum VarnApiPlugin::OnCreateSession(const std::wstring& sender,
                                                   const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId] = *args;
  if (sessionId.empty()) return QnVarnApiError_BadRequest;
  ScheduleSessionCreation(sender, sessionId);
  return QnVarnApiError_Success;
}

QnVarnApiError_enum VarnApiPlugin::OnJoinStorage(const std::wstring& sender,
                                                 const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, joinToken] = *args;
  if (sessionId.empty()) return QnVarnApiError_BadRequest;
  std::lock_guard storage(storageLock_);
  if (storageHandle_ == 0) {
    // Nothing to join: every client is asked to bring the application to the front
    // (where the user can unlock), or the application is started.
    scheduler_->Schedule(std::make_unique<Qn::FuncTask>([this] {
                           Qn::CallGuarded([this] {
                             std::lock_guard sessions(sessionsLock_);
                             PopupApplication(nullptr);
                           });
                         }),
                         0, 0);
    return QnVarnApiError_StorageNotOpen;
  }
  if (const QnVarnApiError_enum status = IsStorageJoinable(joinToken)) return status;
  ScheduleSessionCreation(sender, sessionId);
  return QnVarnApiError_Success;
}

void VarnApiPlugin::ScheduleSessionCreation(const std::wstring& sender,
                                            const std::string& sessionId) {
  scheduler_->Schedule(std::make_unique<Qn::FuncTask>([this, sender, sessionId] {
                         Qn::CallGuarded([&] { CreateSessionNow(sender, sessionId); });
                       }),
                       0, 0);
  CancelStopPluginTask();
}

QnVarnApiError_enum VarnApiPlugin::OnIsStorageJoinable(const std::wstring&,
                                                       const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [joinToken] = *args;
  std::lock_guard storage(storageLock_);
  if (storageHandle_ == 0) return QnVarnApiError_StorageNotOpen;
  return IsStorageJoinable(joinToken);
}

QnVarnApiError_enum VarnApiPlugin::IsStorageJoinable(const std::string& joinToken) {
  VaultSecretText value;
  if (QnVarn_GetSecureSetting(storageHandle_, "EncryptionToken", value.put()) != 0) {
    return QnVarnApiError_AccessDenied;
  }
  // Compared in time independent of where the texts differ: the token is a secret.
  const std::string_view expected = value.view();
  if (expected.size() != joinToken.size()) return QnVarnApiError_AccessDenied;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ joinToken[i]);
  }
  return difference == 0 ? QnVarnApiError_Success : QnVarnApiError_AccessDenied;
}

QnVarnApiError_enum VarnApiPlugin::OnDestroySession(const std::wstring&,
                                                    const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId] = *args;
  if (sessionId.empty()) return QnVarnApiError_BadRequest;
  std::lock_guard storage(storageLock_);
  std::lock_guard sessions(sessionsLock_);
  QnVarnApiError_enum status = QnVarnApiError_Success;
  if (storageHandle_ != 0) {
    // The vault keeps one subscriber; whichever session it was, it stops hearing now.
    status = TranslateVaultCode(SetVaultNotifyContext(nullptr));
  }
  sessions_.erase(sessionId);
  sessionIndex_.erase(sessionId);
  if (sessions_.empty()) ScheduleStopPluginTask(GetStopDelay());
  return status;
}

void VarnApiPlugin::CreateSessionNow(const std::wstring& sender, const std::string& sessionId) {
  std::lock_guard sessions(sessionsLock_);
  SessionToken token{};
  if (!Qn::FillRandomBytes(token.data(), token.size())) {
    QN_ORB_LOG(Level::kError, L"Session validation failed: %d", QnVarnApiError_Failure);
    return;
  }
  const nlohmann::json body = {{"1", sessionId},
                               {"2", Qn::Base64Encode(token.data(), token.size())},
                               {"3", Qn::Utf16ToUtf8(Ipc::BuildChannelName())}};
  QnVarnApiError_enum status = SendSessionValidation(sender, body);
  for (int retry = 0; status == QnVarnApiError_NotAvailable && retry < kValidationRetries;
       ++retry) {
    std::this_thread::sleep_for(kValidationRetryPause);
    status = SendSessionValidation(sender, body);
  }
  if (status == QnVarnApiError_Success) {
    AddSession(sessionId, sender, token);
  } else {
    QN_ORB_LOG(Level::kWarning, L"Session validation failed: %d", status);
  }
}

QnVarnApiError_enum VarnApiPlugin::SendSessionValidation(const std::wstring& channel,
                                                         const nlohmann::json& body) {
  return Ipc::SendToChannel(namespaceName(), channel, Ipc::kSessionValidation, body);
}

void VarnApiPlugin::AddSession(const std::string& sessionId, const std::wstring& channel,
                               const SessionToken& token) {
  if (sessionIndex_.count(sessionId) != 0) return;
  auto session = std::make_shared<Session>(namespaceName(), sessionId, channel, token);
  sessions_.emplace(sessionId, session);
  sessionIndex_.emplace(sessionId, std::move(session));
}

VarnApiPlugin::SessionPtr VarnApiPlugin::FindSession(const std::string& sessionId) {
  std::lock_guard sessions(sessionsLock_);
  auto session = sessionIndex_.find(sessionId);
  return session != sessionIndex_.end() ? session->second : nullptr;
}

QnVarnApiError_enum VarnApiPlugin::GetStorageHandle(const std::string& sessionId,
                                                    QnVarnStorageHandle& handle) {
  handle = 0;
  if (!FindSession(sessionId)) return NoSession(QN_ORB_FUNCTION_NAME);
  handle = storageHandle_;
  if (handle == 0) {
    QN_ORB_LOG(Level::kWarning, L"Storage not opened.");
    return QnVarnApiError_StorageNotOpen;
  }
  return QnVarnApiError_Success;
}
