// Sessions and storage joining: 980, 987, 988, 992, the session table and the proof of a
// client's channel.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <thread>

#include "base/scope_exit.h"
#include "logging/qn_orb_log.h"
#include "platform/encoding.h"
#include "platform/random_bytes.h"
#include "plugin/plugin_test_seams.h"
#include "plugin/varn_api_plugin.h"
#include "service/ipc_channel.h"
#include "service/handler_answers.h"
#include "service/request_arguments.h"
#include "service/vault_text.h"

using QnOrbLogging::Level;
using namespace Qn::Varn;

namespace {

constexpr int kValidationRetries = 50;
constexpr auto kValidationRetryPause = std::chrono::milliseconds(100);
// How long one 989 may wait for its turn and its send: the IPC library's send timeout
// (3 s) and a margin. A message still queued behind others by then is withdrawn and
// counts as a channel that did not take it (4), which is retried.
constexpr auto kConfirmationAttemptLimit = std::chrono::milliseconds(4000);

// The pause between two validation sends (plugin_test_seams.h), in milliseconds.
std::atomic<int64_t> g_validationRetryPauseMs{kValidationRetryPause.count()};

std::chrono::milliseconds ValidationRetryPause() {
  return std::chrono::milliseconds(g_validationRetryPauseMs.load());
}

// The plug-in's own channel as the sender of a 980 or 987 would have the plug-in confirm a
// session with itself: its 989 would wait for the very confirmation it is part of.
// Channel names compare as the IPC library compares them, without regard to case.
bool IsOwnChannel(const std::wstring& sender, const std::wstring& own) {
  return CompareStringOrdinal(sender.c_str(), static_cast<int>(sender.size()), own.c_str(),
                              static_cast<int>(own.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

void Qn::Varn::PluginTestSeams::SetValidationRetryPause(std::chrono::milliseconds pause) {
  g_validationRetryPauseMs = pause.count();
}

QnVarnApiError_enum VarnApiPlugin::OnCreateSession(const std::wstring& sender,
                                                   const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId] = *args;
  if (sessionId.empty()) return QnVarnApiError_BadRequest;
  if (IsOwnChannel(sender, ownChannel_)) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  ScheduleSessionCreation(sender, sessionId);
  return QnVarnApiError_Success;
}

QnVarnApiError_enum VarnApiPlugin::OnJoinStorage(const std::wstring& sender,
                                                 const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, joinToken] = *args;
  if (sessionId.empty()) return QnVarnApiError_BadRequest;
  if (IsOwnChannel(sender, ownChannel_)) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  StorageGuard storage(storageLock_);
  if (!storage_.isOpen()) {
    // Nothing to join: every client is asked to bring the application to the front
    // (where the user can unlock), or the application is started.
    RunOnScheduler(*scheduler_, [this] { PopupApplication(nullptr); });
    return QnVarnApiError_StorageNotOpen;
  }
  if (const QnVarnApiError_enum status = IsStorageJoinable(storage, joinToken)) return status;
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
  StorageGuard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  return IsStorageJoinable(storage, joinToken);
}

QnVarnApiError_enum VarnApiPlugin::IsStorageJoinable(const StorageGuard&,
                                                     const std::string& joinToken) {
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
  StorageGuard storage(storageLock_);
  SessionsGuard sessions(sessionsLock_);
  return RemoveSession(storage, sessions, sessionId);
}

QnVarnApiError_enum VarnApiPlugin::RemoveSession(const StorageGuard& storage,
                                                 const SessionsGuard&,
                                                 const std::string& sessionId) {
  QnVarnApiError_enum status = QnVarnApiError_Success;
  if (storage_.isOpen()) {
    // The vault keeps one subscriber; whichever session it was, it stops hearing now.
    status = TranslateVaultCode(SetVaultNotifyContext(storage, nullptr));
  }
  if (const SessionPtr session = sessions_.Find(sessionId)) {
    // What is still queued for it is dropped: a successor under its id hears nothing of it.
    session->End();
    sessions_.Remove(sessionId);
  }
  if (sessions_.empty()) {
    if (confirming_.empty()) {
      ScheduleStopPluginTask(std::chrono::seconds(GetStopDelay(storage)));
    } else {
      // A session being confirmed counts: the stop follows only if none is entered.
      stopAfterConfirmations_ = true;
    }
  }
  return status;
}

void VarnApiPlugin::EndSessionOfGoneChannel(const std::weak_ptr<const Session>& gone) {
  const std::shared_ptr<const Session> session = gone.lock();
  if (!session) return;  // no longer held by anyone, so no longer in the table either
  StorageGuard storage(storageLock_);
  SessionsGuard sessions(sessionsLock_);
  // The id may have been destroyed and entered again by a new client meanwhile.
  if (!sessions_.Holds(*session)) return;
  QN_ORB_LOG(Level::kInfo, L"Session ended: its client's channel no longer exists.");
  (void)RemoveSession(storage, sessions, session->id());
}

// The confirmation waits for its 989 without a lock. Until it ends, the candidate stands
// in confirming_: events told to every session are held for it, requests naming its id
// wait (AwaitConfirmation), and it counts as a session for the automatic stop, so that
// what a client hears and finds is what it was when the confirmation held the table.
void VarnApiPlugin::CreateSessionNow(const std::wstring& sender, const std::string& sessionId) {
  SessionToken token{};
  if (!Qn::FillRandomBytes(token.data(), token.size())) {
    QN_ORB_LOG(Level::kError, L"Session validation failed: %d", QnVarnApiError_Failure);
    return;
  }
  const nlohmann::json body = {{"1", sessionId},
                               {"2", Qn::Base64Encode(token.data(), token.size())},
                               {"3", Qn::Utf16ToUtf8(ownChannel_)}};
  const SessionPtr candidate = MakeSession(sessionId, sender, token, Session::Start::kConfirming);
  {
    SessionsGuard sessions(sessionsLock_);
    confirming_.push_back({candidate});
  }
  QnVarnApiError_enum status = QnVarnApiError_Failure;
  bool entered = false;
  bool launch = false;
  bool stop = false;
  {
    // The candidate leaves confirming_ on every way out, also when a send throws.
    const Qn::ScopeExit end([&]() noexcept {
      {
        SessionsGuard sessions(sessionsLock_);
        const auto own = std::find_if(confirming_.begin(), confirming_.end(),
                                      [&](const Confirmation& c) { return c.session == candidate; });
        if (own != confirming_.end()) {
          launch = own->launchIfNotEntered;
          confirming_.erase(own);
        }
        // Entered under the lock, with the table checked again: an id present by now
        // keeps its session.
        if (status == QnVarnApiError_Success) entered = InsertSession(sessions, candidate);
        if (entered) {
          stopAfterConfirmations_ = false;
        } else if (stopAfterConfirmations_ && confirming_.empty() && sessions_.empty()) {
          stopAfterConfirmations_ = false;
          stop = true;
        }
      }
      confirmationsChanged_.notify_all();
    });
    status = ConfirmChannel(*candidate->queue(), body);
  }
  if (status != QnVarnApiError_Success) {
    QN_ORB_LOG(Level::kWarning, L"Session validation failed: %d", status);
  }
  if (entered) {
    // What every session was told during the confirmation follows the 989.
    candidate->Confirm();
    return;
  }
  candidate->End();
  if (launch) LaunchApplication();
  if (stop) ScheduleStopAfterLastConfirmation();
}

void VarnApiPlugin::ScheduleStopAfterLastConfirmation() {
  StorageGuard storage(storageLock_);
  SessionsGuard sessions(sessionsLock_);
  // Nothing began meanwhile: the stop is what the 992 that emptied the table scheduled.
  if (!sessions_.empty() || !confirming_.empty()) return;
  ScheduleStopPluginTask(std::chrono::seconds(GetStopDelay(storage)));
}

QnVarnApiError_enum VarnApiPlugin::ConfirmChannel(ChannelQueue& queue,
                                                  const nlohmann::json& body) {
  const auto bytes = std::make_shared<const std::string>(Ipc::CompactJson(body));
  for (int retry = 0;; ++retry) {
    auto receipt = std::make_shared<DeliveryReceipt>();
    (void)queue.Post({Ipc::MessageId::kSessionValidation, bytes, nullptr, receipt});
    const std::optional<uint32_t> result = receipt->Wait(kConfirmationAttemptLimit);
    const QnVarnApiError_enum status =
        result ? Ipc::TranslateSendResult(*result) : QnVarnApiError_NotAvailable;
    if (status != QnVarnApiError_NotAvailable || retry == kValidationRetries) return status;
    std::this_thread::sleep_for(ValidationRetryPause());
  }
}

void VarnApiPlugin::AwaitConfirmation(const nlohmann::json& body) {
  if (!body.is_object()) return;
  const auto member = body.find("1");
  if (member == body.end() || !member->is_string()) return;
  const std::string& sessionId = member->get_ref<const std::string&>();
  SessionsGuard sessions(sessionsLock_);
  sessions.Wait(confirmationsChanged_, [&] {
    return std::none_of(confirming_.begin(), confirming_.end(),
                        [&](const Confirmation& c) { return c.session->id() == sessionId; });
  });
}

VarnApiPlugin::Audience VarnApiPlugin::AudienceOf(const SessionsGuard&,
                                                  const Session* except) const {
  // Runs under sessionsLock_, which every other client's request takes: a copy of the
  // pointers, nothing more.
  Audience audience;
  audience.sessions = sessions_.Snapshot(except);
  audience.inTable = audience.sessions.size();
  for (const Confirmation& confirmation : confirming_) {
    audience.sessions.push_back(confirmation.session);
  }
  return audience;
}

void VarnApiPlugin::TellSessions(const Audience& audience, int32_t event, int32_t status,
                                 const char* function, const wchar_t* sentLine) {
  // One body for all; each session costs a queue entry. Sessions being confirmed hold it
  // until their 989 has gone.
  const Session::SharedBody body = Session::NotifyBody(event, status);
  for (size_t i = 0; i < audience.sessions.size(); ++i) {
    audience.sessions[i]->PostNotify(body);
    if (sentLine != nullptr && i < audience.inTable) {
      QN_ORB_LOG_AS(function, Level::kDebug, L"%ls", sentLine);
    }
  }
}

void VarnApiPlugin::TellEverySession(int32_t event, int32_t status) {
  Audience audience;
  {
    SessionsGuard sessions(sessionsLock_);
    audience = AudienceOf(sessions, nullptr);
  }
  TellSessions(audience, event, status, nullptr, nullptr);
}

void VarnApiPlugin::AddSession(const SessionsGuard& sessions, const std::string& sessionId,
                               const std::wstring& channel, const SessionToken& token) {
  if (sessions_.Find(sessionId)) return;
  (void)InsertSession(sessions, MakeSession(sessionId, channel, token, Session::Start::kConfirmed));
}

VarnApiPlugin::SessionPtr VarnApiPlugin::MakeSession(const std::string& sessionId,
                                                     const std::wstring& channel,
                                                     const SessionToken& token,
                                                     Session::Start start) {
  return std::make_shared<Session>(sessionId, channel, token, Channels().QueueFor(channel),
                                   start);
}

bool VarnApiPlugin::InsertSession(const SessionsGuard&, const SessionPtr& session) {
  return sessions_.Add(session);
}

VarnApiPlugin::SessionPtr VarnApiPlugin::FindSession(const std::string& sessionId) {
  SessionsGuard sessions(sessionsLock_);
  return sessions_.Find(sessionId);
}

QnVarnApiError_enum VarnApiPlugin::GetStorageHandle(const StorageGuard&,
                                                    const std::string& sessionId,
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
