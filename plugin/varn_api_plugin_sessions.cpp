// Sessions and storage joining: 980, 987, 988, 992, the session table and the proof of a
// client's channel.
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <thread>

#include "logging/qn_orb_log.h"
#include "platform/encoding.h"
#include "platform/random_bytes.h"
#include "plugin/varn_api_plugin.h"
#include "service/ipc_channel.h"
#include "service/handler_answers.h"
#include "service/outgoing_messages.h"
#include "service/request_arguments.h"
#include "service/vault_text.h"

using QnOrbLogging::Level;
using namespace Qn::Varn;

namespace {

constexpr int kValidationRetries = 50;
constexpr auto kValidationRetryPause = std::chrono::milliseconds(100);

// Test seam: the pause between two validation sends is kValidationRetryPause unless the
// environment variable VARN_TEST_VALIDATION_RETRY_PAUSE_MS holds a number of milliseconds
// (0 to 100) when the process first retries; read once. Tests of the retry count set it
// to keep their run short; no product process sets it.
std::chrono::milliseconds ValidationRetryPause() {
  static const std::chrono::milliseconds pause = [] {
    wchar_t text[8] = {};
    const DWORD length = GetEnvironmentVariableW(L"VARN_TEST_VALIDATION_RETRY_PAUSE_MS", text, 8);
    if (length == 0 || length >= 8) return kValidationRetryPause;
    wchar_t* end = nullptr;
    const long value = std::wcstol(text, &end, 10);
    if (end != text + length || value < 0 || value > kValidationRetryPause.count()) {
      return kValidationRetryPause;
    }
    return std::chrono::milliseconds(value);
  }();
  return pause;
}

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
  if (!storage_.isOpen()) {
    // Nothing to join: every client is asked to bring the application to the front
    // (where the user can unlock), or the application is started.
    RunOnScheduler(*scheduler_, [this] {
      OutgoingMessages outgoing;
      std::lock_guard sessions(sessionsLock_);
      PopupApplication(nullptr, outgoing);
    });
    return QnVarnApiError_StorageNotOpen;
  }
  if (const QnVarnApiError_enum status = IsStorageJoinable(joinToken)) return status;
  ScheduleSessionCreation(sender, sessionId);
  return QnVarnApiError_Success;
}

void VarnApiPlugin::ScheduleSessionCreation(const std::wstring& sender,
                                            const std::string& sessionId) {
  RunOnScheduler(*scheduler_, [this, sender, sessionId] { CreateSessionNow(sender, sessionId); });
  CancelStopPluginTask();
}

QnVarnApiError_enum VarnApiPlugin::OnIsStorageJoinable(const std::wstring&,
                                                       const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [joinToken] = *args;
  std::lock_guard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  return IsStorageJoinable(joinToken);
}

QnVarnApiError_enum VarnApiPlugin::IsStorageJoinable(const std::string& joinToken) {
  VaultSecretText value;
  if (QnVarn_GetSecureSetting(storage_.handle(), "EncryptionToken", value.put()) != 0) {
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
  return RemoveSession(sessionId);
}

QnVarnApiError_enum VarnApiPlugin::RemoveSession(const std::string& sessionId) {
  QnVarnApiError_enum status = QnVarnApiError_Success;
  if (storage_.isOpen()) {
    // The vault keeps one subscriber; whichever session it was, it stops hearing now.
    status = TranslateVaultCode(SetVaultNotifyContext(nullptr));
  }
  sessions_.Remove(sessionId);
  if (sessions_.empty()) ScheduleStopPluginTask(std::chrono::seconds(GetStopDelay()));
  return status;
}

void VarnApiPlugin::EndSessionOfGoneChannel(const std::weak_ptr<const Session>& gone) {
  const std::shared_ptr<const Session> session = gone.lock();
  if (!session) return;  // no longer held by anyone, so no longer in the table either
  std::lock_guard storage(storageLock_);
  std::lock_guard sessions(sessionsLock_);
  // The id may have been destroyed and entered again by a new client meanwhile.
  if (!sessions_.Holds(*session)) return;
  QN_ORB_LOG(Level::kInfo, L"Session ended: its client's channel no longer exists.");
  (void)RemoveSession(session->id());
}

// The confirmation sends and sleeps without a lock. Until it ends, the candidate session
// stands in confirming_: events posted to every session are queued for it, and requests
// naming its id wait (AwaitConfirmation), so that what a client hears and finds is what
// it was when the confirmation held the table throughout.
void VarnApiPlugin::CreateSessionNow(const std::wstring& sender, const std::string& sessionId) {
  SessionToken token{};
  if (!Qn::FillRandomBytes(token.data(), token.size())) {
    QN_ORB_LOG(Level::kError, L"Session validation failed: %d", QnVarnApiError_Failure);
    return;
  }
  const nlohmann::json body = {{"1", sessionId},
                               {"2", Qn::Base64Encode(token.data(), token.size())},
                               {"3", Qn::Utf16ToUtf8(Ipc::BuildChannelName())}};
  const SessionPtr candidate = MakeSession(sessionId, sender, token);
  {
    std::lock_guard sessions(sessionsLock_);
    confirming_.push_back({candidate});
  }
  QnVarnApiError_enum status = QnVarnApiError_Failure;
  bool entered = false;
  bool launch = false;
  {
    // The candidate leaves confirming_ on every way out, also when a send throws.
    struct ConfirmationEnd {
      VarnApiPlugin& plugin;
      const SessionPtr& candidate;
      const QnVarnApiError_enum& status;
      bool& entered;
      bool& launch;
      ~ConfirmationEnd() {
        {
          std::lock_guard sessions(plugin.sessionsLock_);
          auto& confirming = plugin.confirming_;
          const auto own = std::find_if(confirming.begin(), confirming.end(),
                                        [&](const Confirmation& c) { return c.session == candidate; });
          if (own != confirming.end()) {
            launch = own->launchIfNotEntered;
            confirming.erase(own);
          }
          // Entered under the lock, with the table checked again: an id present by now
          // keeps its session.
          if (status == QnVarnApiError_Success) entered = plugin.InsertSession(candidate);
        }
        plugin.confirmationsChanged_.notify_all();
      }
    } end{*this, candidate, status, entered, launch};
    status = SendSessionValidation(sender, body);
    for (int retry = 0; status == QnVarnApiError_NotAvailable && retry < kValidationRetries;
         ++retry) {
      std::this_thread::sleep_for(ValidationRetryPause());
      status = SendSessionValidation(sender, body);
    }
  }
  if (status != QnVarnApiError_Success) {
    QN_ORB_LOG(Level::kWarning, L"Session validation failed: %d", status);
  }
  if (entered) {
    // What every session was told during the confirmation follows the 989.
    candidate->Flush();
  } else if (launch) {
    LaunchApplication();
  }
}

void VarnApiPlugin::AwaitConfirmation(const nlohmann::json& body) {
  if (!body.is_object()) return;
  const auto member = body.find("1");
  if (member == body.end() || !member->is_string()) return;
  const std::string& sessionId = member->get_ref<const std::string&>();
  std::unique_lock sessions(sessionsLock_);
  confirmationsChanged_.wait(sessions, [&] {
    return std::none_of(confirming_.begin(), confirming_.end(),
                        [&](const Confirmation& c) { return c.session->id() == sessionId; });
  });
}

size_t VarnApiPlugin::PostToSessions(int32_t event, int32_t status, const Session* except,
                                     OutgoingMessages& outgoing, const char* function,
                                     const wchar_t* sentLine) {
  // Runs under sessionsLock_, which every other client's request takes: one body for
  // all, and each session costs a queue entry.
  const Session::SharedBody body = Session::NotifyBody(event, status);
  std::vector<SessionPtr> sessions = sessions_.Snapshot(except);
  for (const SessionPtr& session : sessions) {
    session->PostNotify(body);
    if (sentLine != nullptr) {
      QnOrbLogging::Detail::LogAtCallSite(QnOrbLogging::LevelNumber(Level::kDebug), function,
                                          L"%ls", sentLine);
    }
  }
  const size_t told = sessions.size();
  outgoing.Add(std::move(sessions));
  // Flushed by CreateSessionNow once entered, after the 989.
  for (const Confirmation& confirmation : confirming_) confirmation.session->PostNotify(body);
  return told;
}

QnVarnApiError_enum VarnApiPlugin::SendSessionValidation(const std::wstring& channel,
                                                         const nlohmann::json& body) {
  return Ipc::SendToChannel(namespaceName(), channel, Ipc::kSessionValidation, body);
}

Session::ChannelSender VarnApiPlugin::SessionSender() { return {}; }

void VarnApiPlugin::AddSession(const std::string& sessionId, const std::wstring& channel,
                               const SessionToken& token) {
  if (sessions_.Find(sessionId)) return;
  (void)InsertSession(MakeSession(sessionId, channel, token));
}

VarnApiPlugin::SessionPtr VarnApiPlugin::MakeSession(const std::string& sessionId,
                                                     const std::wstring& channel,
                                                     const SessionToken& token) {
  // Reported on whichever thread sent (the vault library's among them), so the end runs
  // as a task of its own. A session may outlive the plug-in in a late completion: the
  // scheduler, held weakly, tells whether there is still a plug-in to end it in, and its
  // tasks run only while the plug-in exists.
  auto onChannelGone = [this, scheduler = std::weak_ptr<Qn::TaskScheduler>(scheduler_)](
                           std::weak_ptr<const Session> gone) {
    const std::shared_ptr<Qn::TaskScheduler> running = scheduler.lock();
    if (!running) return;
    RunOnScheduler(*running, [this, gone] { EndSessionOfGoneChannel(gone); });
  };
  return std::make_shared<Session>(namespaceName(), sessionId, channel, token, SessionSender(),
                                   std::move(onChannelGone));
}

bool VarnApiPlugin::InsertSession(const SessionPtr& session) {
  return sessions_.Add(session);
}

VarnApiPlugin::SessionPtr VarnApiPlugin::FindSession(const std::string& sessionId) {
  std::lock_guard sessions(sessionsLock_);
  return sessions_.Find(sessionId);
}

QnVarnApiError_enum VarnApiPlugin::GetStorageHandle(const std::string& sessionId,
                                                    QnVarnStorageHandle& handle) {
  handle = 0;
  if (!FindSession(sessionId)) return NoSession(QN_ORB_FUNCTION_NAME);
  handle = storage_.handle();
  if (handle == 0) {
    QN_ORB_LOG(Level::kWarning, L"Storage not opened.");
    return QnVarnApiError_StorageNotOpen;
  }
  return QnVarnApiError_Success;
}
