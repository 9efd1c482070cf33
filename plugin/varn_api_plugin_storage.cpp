// Storage lifecycle: where the one storage file lives, and 1060, 1061, 1062, 1070, 1161,
// 1201, 1245 with the vault's notifications.
#include <utility>

#include "logging/call_guarded.h"
#include "logging/qn_orb_log.h"
#include "platform/encoding.h"
#include "platform/known_folder.h"
#include "platform/path_helpers.h"
#include "platform/velda_settings.h"
#include "plugin/varn_api_plugin.h"
#include "service/handler_answers.h"
#include "service/request_arguments.h"

using QnOrbLogging::Level;
using namespace Qn::Varn;

namespace {

// Both QnVarn_OpenStorage calls, the ordinary open and the one after a migration, pass this value,
// so the two open the file in the same way.
constexpr uint32_t kNoOpenFlags = 0;

// Names the file that ImportStandaloneStorage copies from. Unlike GetStorageFolder, the path is
// fixed and contains neither namespaceName() nor a profile id. An unknown LocalAppData folder
// gives an empty path, and the copy then fails.
std::wstring GetStandalonePath() {
  const std::wstring folder = Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData);
  if (folder.empty()) {
    QN_ORB_LOG(Level::kError, L"Failed to get UserAppDataLocal path.");
    return {};
  }
  return Qn::JoinPath(folder, L"Quillon\\RB\\tarn\\TARN\\storage.json");
}

}  // namespace

// Builds the folder from LocalAppData, a fixed part, the namespace and "TARN": a namespace "abc"
// gives <LocalAppData>\Quillon\RB\abc\TARN. Nothing is created here, and an empty result means
// that the location is unknown, so callers have to test for it before they join a file name to it.
std::wstring VarnApiPlugin::GetStorageFolder() {
  std::wstring folder = Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData);
  if (folder.empty()) {
    QN_ORB_LOG(Level::kError, L"Failed to get UserAppDataLocal path.");
    return {};
  }
  folder = Qn::JoinPath(Qn::JoinPath(Qn::JoinPath(folder, L"Quillon\\RB"), namespaceName()),
                        L"TARN");
  // Only the "default" namespace gets one more level, named after the profile id, so profiles do
  // not share a storage file. Without an id the result is empty rather than the parent folder,
  // which would be the same for every profile.
  if (namespaceName() == L"default") {
    auto settings = OrbVelda::OpenSettings(namespaceName(), L"", L"QnVarnApiPlugin", 1);
    const std::wstring profileId = OrbVelda::GetSettingString(
        settings->handle, L"windows.user.profile.uuid", L"", &settings->error);
    // profileId is a string of its own, so the settings can be released before it is tested.
    settings.reset();
    if (profileId.empty()) {
      QN_ORB_LOG(Level::kError, L"Failed to get velda last user id value.");
      return {};
    }
    folder = Qn::JoinPath(folder, profileId);
  }
  return folder;
}

// The path is UTF-8 because the vault library takes narrow strings; code that calls Windows
// converts it back to UTF-16. The empty folder is caught first, since joining it would leave a
// bare "storage.json" that is relative to the current directory.
std::string VarnApiPlugin::GetStoragePath() {
  const std::wstring folder = GetStorageFolder();
  if (folder.empty()) return {};
  return Qn::Utf16ToUtf8(Qn::JoinPath(folder, L"storage.json"));
}

// Returns false only when the folder is known and cannot be created. An unknown folder also gives
// true, so the result alone does not prove that a folder exists.
bool VarnApiPlugin::CreateStorageFolder() {
  const std::wstring folder = GetStorageFolder();
  return folder.empty() || Qn::CreateDirectories(folder, nullptr);
}

bool VarnApiPlugin::ImportStandaloneStorage() {
  const std::wstring source = GetStandalonePath();
  // A folder that cannot be made fails the copy below, which reports it.
  if (!Qn::FileExists(GetStorageFolder())) static_cast<void>(CreateStorageFolder());
  return CopyFileW(source.c_str(), Qn::Utf8ToUtf16(storagePath_).c_str(), TRUE) != FALSE;
}

void VarnApiPlugin::CloseStorageHandle(const StorageGuard&, const Session* requesting) {
  storage_.Release();
  // Told from a copy of the table, queued after sessionsLock_ is released; still under
  // storageLock_, so storage events reach every channel in the order they happened.
  Audience audience;
  {
    SessionsGuard sessions(sessionsLock_);
    audience = AudienceOf(sessions, requesting);
  }
  TellSessions(audience, Ipc::EventId::kStorageClosed, 0, QN_ORB_FUNCTION_NAME,
               L"Storage locked notification was sent.");
}

void VarnApiPlugin::CloseStorageAndNotifyAll(int32_t event) {
  StorageGuard storage(storageLock_);
  if (!storage_.isOpen()) return;
  storage_.Release();
  // Still under storageLock_, like every storage event.
  TellEverySession(event, 0);
}

QnVarnApiError_enum VarnApiPlugin::CompleteStorageOpen(const StorageGuard&,
                                                       QnVarnStorageHandle handle) {
  storage_.Adopt(handle);
  if (endpointHandler_) endpointHandler_->ApplyServiceInfo(storage_.handle());
  return CheckBrowserRegistration();
}

// Asks about the file at storagePath_, not about the open handle, so it takes no storageLock_ and
// works while the storage is closed.
QnVarnApiError_enum VarnApiPlugin::OnIsValidStorage(const std::wstring&,
                                                    const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  if (!FindSession(std::get<0>(*args))) return NoSession(QN_ORB_FUNCTION_NAME);
  return TranslateVaultCode(QnVarn_IsValidStorage(storagePath_.c_str()));
}

QnVarnApiError_enum VarnApiPlugin::OnIsLocked(const std::wstring&, const nlohmann::json& body,
                                              std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  if (!FindSession(std::get<0>(*args))) return NoSession(QN_ORB_FUNCTION_NAME);
  StorageGuard storage(storageLock_);
  return storage_.isOpen() ? QnVarnApiError_StorageOpen : QnVarnApiError_StorageNotOpen;
}

QnVarnApiError_enum VarnApiPlugin::OnOpenStorage(const std::wstring&, const nlohmann::json& body,
                                                 std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Secret>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, encodedPassword] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  StorageGuard storage(storageLock_);
  if (storage_.isOpen()) return QnVarnApiError_StorageOpen;
  SecretBuffer password = DecodeSecret(encodedPassword, *session);
  if (!IsUsablePassword(password)) return QnVarnApiError_BadRequest;
  QnVarnStorageHandle handle = 0;
  const QnVarnResult code =
      QnVarn_OpenStorage(storagePath_.c_str(), password.c_str(), kNoOpenFlags, &handle);
  password.Wipe();
  if (code != 0) return TranslateVaultCode(code);
  return CompleteStorageOpen(storage, handle);
}

QnVarnApiError_enum VarnApiPlugin::OnCreateStorage(const std::wstring&,
                                                   const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Number, Arg::Secret>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, createValue, encodedPassword] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  StorageGuard storage(storageLock_);
  // Checked before anything changes: a refused request closes nobody's storage.
  SecretBuffer password = DecodeSecret(encodedPassword, *session);
  if (!IsUsablePassword(password)) return QnVarnApiError_BadRequest;
  if (storage_.isOpen()) CloseStorageHandle(storage, session.get());
  if (!CreateStorageFolder()) {
    QN_ORB_LOG(Level::kError, L"Failed to create storage folder.");
    return QnVarnApiError_Failure;
  }
  QnVarnStorageHandle handle = 0;
  const QnVarnResult code =
      QnVarn_CreateStorage(storagePath_.c_str(), password.c_str(), createValue, &handle);
  password.Wipe();
  if (code != 0) return TranslateVaultCode(code);
  return CompleteStorageOpen(storage, handle);
}

QnVarnApiError_enum VarnApiPlugin::OnCloseStorage(const std::wstring&,
                                                  const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  const SessionPtr session = FindSession(std::get<0>(*args));
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  StorageGuard storage(storageLock_);
  if (storage_.isOpen()) CloseStorageHandle(storage, session.get());
  return QnVarnApiError_Success;
}

QnVarnApiError_enum VarnApiPlugin::OnMigrateToZRV(const std::wstring&,
                                                  const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Secret>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, encodedPassword] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  StorageGuard storage(storageLock_);
  const std::wstring target = Qn::Utf8ToUtf16(storagePath_);
  if (storage_.isOpen() && QnVarn_IsValidStorage(storagePath_.c_str()) == 0) {
    return QnVarnApiError_StorageOpen;
  }
  // Checked before anything changes: a refused request closes and deletes nothing.
  SecretBuffer password = DecodeSecret(encodedPassword, *session);
  if (!IsUsablePassword(password)) return QnVarnApiError_BadRequest;
  if (storage_.isOpen()) {
    CloseStorageHandle(storage, session.get());
    // A file that cannot be deleted stays in the way of the import below, which fails.
    (void)Qn::DeleteFileOrDefer(target, false);
  }
  if (!ImportStandaloneStorage()) return QnVarnApiError_Failure;
  QnVarnStorageHandle handle = 0;
  const QnVarnResult code =
      QnVarn_OpenStorage(storagePath_.c_str(), password.c_str(), kNoOpenFlags, &handle);
  password.Wipe();
  if (code != 0) {
    // The copy that did not open goes if it can; the request fails either way.
    (void)Qn::DeleteFileOrDefer(target, false);
    return TranslateVaultCode(code);
  }
  return CompleteStorageOpen(storage, handle);
}

QnVarnApiError_enum VarnApiPlugin::OnSetNotifyCallback(const std::wstring&,
                                                       const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  const SessionPtr session = FindSession(std::get<0>(*args));
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  QnVarnApiError_enum status = QnVarnApiError_StorageNotOpen;
  StorageGuard storage(storageLock_);
  if (storage_.isOpen()) {
    status = TranslateVaultCode(SetVaultNotifyContext(storage, session));
  }
  // Sync availability is told to every session from now on, storage open or not.
  if (endpointHandler_) {
    endpointHandler_->SetAvailabilityCallback(&OnSyncAvailabilityChanged, this);
  }
  return status;
}

QnVarnResult VarnApiPlugin::SetVaultNotifyContext(const StorageGuard&, SessionPtr session) {
  return storage_.SetNotifyContext(std::move(session), &OnVaultNotify);
}

// Called by the vault library and tells only the session registered as context. The event number
// passes through unchanged, while the vault's code is translated first.
void __stdcall VarnApiPlugin::OnVaultNotify(void* context, int32_t event, QnVarnResult code) {
  Qn::CallGuarded([&] {
    if (context == nullptr) return;
    static_cast<const Session*>(context)->Notify(event, TranslateVaultCode(code));
  });
}
