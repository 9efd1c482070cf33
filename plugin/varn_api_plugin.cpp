#include "plugin/varn_api_plugin.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <climits>

#include "logging/call_guarded.h"
#include "logging/qn_orb_log.h"
#include "platform/delay_load_manager.h"
#include "plugin/plugin_test_seams.h"
#include "product/qn_orb_ipc_32.h"
#include "product/qn_orb_velda_32.h"
#include "scheduler/func_task.h"
#include "scheduler/unique_func_task.h"
#include "service/ipc_channel.h"
#include "service/request_table.h"
#include "service/vault_text.h"

using QnOrbLogging::Level;
using namespace Qn::Varn;

namespace {

constexpr char kStopPluginTask[] = "StopPluginTask";
// The log the plug-in opens: its product and component names, the threshold until the
// logging configuration says otherwise, and no open flags.
constexpr wchar_t kLogProduct[] = L"TARN";
constexpr wchar_t kLogComponent[] = L"VarnApiPlugin";
constexpr Level kLogThreshold = Level::kInfo;
constexpr uint32_t kLogFlags = 0;
constexpr std::chrono::minutes kDefaultStopDelay{5};
// Scheduler delays: a task due now, and no spread of the due time.
constexpr std::chrono::milliseconds kAtOnce{0};
constexpr int64_t kNoJitter = 0;
// What the host's stop leaves the clients' channels to take their last messages (event 4
// of the close): a client that serves its channel takes them in milliseconds; one that
// hangs keeps uninitialize waiting this long plus one send at most.
constexpr std::chrono::milliseconds kLastMessagesGrace{1000};
constexpr std::chrono::milliseconds kNoGrace{0};

std::atomic<PluginTestSeams::LibrariesLoadedHook> g_librariesLoadedHook{nullptr};

// The route binding: the handler of every row of the request table
// (service/request_table.h), which holds the rest of each request's facts.
constexpr VarnApiPlugin::Route kRoutes[] = {
    {Ipc::RequestId::kCreateSession, &VarnApiPlugin::OnCreateSession},
    {Ipc::RequestId::kJoinStorage, &VarnApiPlugin::OnJoinStorage},
    {Ipc::RequestId::kIsStorageJoinable, &VarnApiPlugin::OnIsStorageJoinable},
    {Ipc::RequestId::kDestroySession, &VarnApiPlugin::OnDestroySession},
    {Ipc::RequestId::kIsValidStorage, &VarnApiPlugin::OnIsValidStorage},
    {Ipc::RequestId::kOpenStorage, &VarnApiPlugin::OnOpenStorage},
    {Ipc::RequestId::kCreateStorage, &VarnApiPlugin::OnCreateStorage},
    {Ipc::RequestId::kCloseStorage, &VarnApiPlugin::OnCloseStorage},
    {Ipc::RequestId::kMigrateToZRV, &VarnApiPlugin::OnMigrateToZRV},
    {Ipc::RequestId::kSetNotifyCallback, &VarnApiPlugin::OnSetNotifyCallback},
    {Ipc::RequestId::kIsLocked, &VarnApiPlugin::OnIsLocked},
    {Ipc::RequestId::kPopupApplication, &VarnApiPlugin::OnPopupApplication},
    // Synchronisation (varn_api_plugin_sync.cpp).
    {Ipc::RequestId::kSynchronize, &VarnApiPlugin::OnSynchronize},
    {Ipc::RequestId::kIsSyncEnabled, &VarnApiPlugin::OnIsSyncEnabled},
    {Ipc::RequestId::kGetSyncCode, &VarnApiPlugin::OnGetSyncCode},
    {Ipc::RequestId::kEnterSyncCode, &VarnApiPlugin::OnEnterSyncCode},
    {Ipc::RequestId::kTerminateTask, &VarnApiPlugin::OnTerminateTask},
    // Browser registration (varn_api_plugin_browser.cpp): reads nothing, needs no session.
    {Ipc::RequestId::kRegisterProduct, &VarnApiPlugin::RegisterProduct},
    // Vault operations: entries.
    {Ipc::RequestId::kGetEntryList, &VarnApiPlugin::OnGetEntryList},
    {Ipc::RequestId::kGetEntry, &VarnApiPlugin::OnGetEntry},
    {Ipc::RequestId::kAddEntry, &VarnApiPlugin::OnAddEntry},
    {Ipc::RequestId::kUpdateEntry, &VarnApiPlugin::OnUpdateEntry},
    {Ipc::RequestId::kDeleteEntry, &VarnApiPlugin::OnDeleteEntry},
    {Ipc::RequestId::kGetEntriesByUrl, &VarnApiPlugin::OnGetEntriesByUrl},
    {Ipc::RequestId::kExportEntries, &VarnApiPlugin::OnExportEntries},
    {Ipc::RequestId::kImportEntries, &VarnApiPlugin::OnImportEntries},
    // Vault operations: passwords, secure settings and storage tools.
    {Ipc::RequestId::kChangePassword, &VarnApiPlugin::OnChangePassword},
    {Ipc::RequestId::kIsValidPassword, &VarnApiPlugin::OnIsValidPassword},
    {Ipc::RequestId::kMergeWithPassword, &VarnApiPlugin::OnMergeWithPassword},
    {Ipc::RequestId::kGetPasswordStrength, &VarnApiPlugin::OnGetPasswordStrength},
    {Ipc::RequestId::kGenerateRandomPassword, &VarnApiPlugin::OnGenerateRandomPassword},
    {Ipc::RequestId::kMakeQRCodeString, &VarnApiPlugin::OnMakeQRCodeString},
    {Ipc::RequestId::kGetDataFromQRCodeString, &VarnApiPlugin::OnGetDataFromQRCodeString},
    {Ipc::RequestId::kSetVariable, &VarnApiPlugin::OnSetVariable},
    {Ipc::RequestId::kGetVariable, &VarnApiPlugin::OnGetVariable},
    {Ipc::RequestId::kGetInfo, &VarnApiPlugin::OnGetInfo},
    {Ipc::RequestId::kStorageAnalyze, &VarnApiPlugin::OnStorageAnalyze},
    {Ipc::RequestId::kGetRecoveryCreatedTimestamp, &VarnApiPlugin::OnGetRecoveryCreatedTimestamp},
    {Ipc::RequestId::kUpdateRecoveryCreatedTimestamp,
     &VarnApiPlugin::OnUpdateRecoveryCreatedTimestamp},
    // End of the vault operations.
};

// The value of "Autolock" as the standard base-10 conversion reads it: leading white
// space, an optional sign, the longest run of digits; the rest is ignored. False when
// there are no digits or the number does not fit 32 bits.
bool ParseMinutes(std::string_view text, int32_t& minutes) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  const size_t firstDigit = i;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) return false;
  }
  if (i == firstDigit) return false;
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return false;
  minutes = static_cast<int32_t>(value);
  return true;
}

}  // namespace

VarnApiPlugin::VarnApiPlugin() : scheduler_(std::make_shared<Qn::TaskScheduler>()) {
  for (const Route& route : Routes()) {
    const Handler handler = route.handler;
    dispatcher_.Add(route.id, [this, handler](const std::wstring& sender,
                                              const nlohmann::json& body, std::string& response) {
      return (this->*handler)(sender, body, response);
    });
  }
}

VarnApiPlugin::~VarnApiPlugin() {
  // A host may destroy the plug-in without uninitializing it. Serving stops first, so
  // that no request handler runs against the scheduler or any member that goes below;
  // then the scheduler, whose queued tasks may refer to the remaining members; then the
  // channels' senders, which run this module's code and report gone channels to it.
  server_.reset();
  scheduler_.reset();
  if (channels_) channels_->Shutdown(kNoGrace);
  // The vault may hold a session as its notify context: it lets go of the storage
  // before the session table goes.
  storage_.Release();
  // The endpoint handler, if still here, goes last with the members (it is declared
  // first); it keeps the scheduler alive until its teardown has cancelled its tasks.
}

std::span<const VarnApiPlugin::Route> VarnApiPlugin::Routes() { return kRoutes; }

void Qn::Varn::PluginTestSeams::SetLibrariesLoadedHook(LibrariesLoadedHook hook) {
  g_librariesLoadedHook = hook;
}

QnDockelPluginApiError_ VarnApiPlugin::PluginInitialize() {
  QnOrbLogging::OpenLog(namespaceName().c_str(), kLogProduct, kLogComponent,
                        QnOrbLogging::LevelNumber(kLogThreshold), kLogFlags);
  if (!DelayLoad()) return QnDockelPluginApiError_Failure;
  if (const PluginTestSeams::LibrariesLoadedHook hook = g_librariesLoadedHook.load()) hook();
  storagePath_ = GetStoragePath();
  if (storagePath_.empty()) return QnDockelPluginApiError_Failure;
  (void)Channels();
  // The handler's refreshes run on the scheduler's thread and push each new endpoint into
  // the open storage, if there is one.
  endpointHandler_ =
      std::make_unique<ServiceEndpointHandler>(namespaceName(), scheduler_, [this] {
        StorageGuard storage(storageLock_);
        if (storage_.isOpen()) endpointHandler_->ApplyServiceInfo(storage_.handle());
      });

  server_ = std::make_unique<Ipc::Server>(
      namespaceName(), ownChannel_,
      [this](QnVarnApiError_enum status, Ipc::Id id, const std::wstring& sender,
             const nlohmann::json& body, std::string& response) {
        return Dispatch(status, id, sender, body, response);
      });
  if (!server_->Start()) return QnDockelPluginApiError_Failure;
  return QnDockelPluginApiError_Success;
}

// Loads the IPC, vault and settings libraries in this order; the first failure stops.
bool VarnApiPlugin::DelayLoad() {
  static constexpr Qn::DelayLoadInitializer kInitializers[] = {
      &QnIPC_DelayLoadInitialize, &QnVarn_DelayLoadInitialize, &OrbVelda_DelayLoadInitialize};
  Qn::DelayLoadResult result{};
  for (Qn::DelayLoadInitializer initializer : kInitializers) {
    if (Qn::CallDelayLoadInitializer(namespaceName().c_str(), initializer, &result) != 0) {
      QN_ORB_LOG(Level::kError, L"Failed to load '%hs': %d", result.dllName, result.code);
      return false;
    }
  }
  return true;
}

int32_t VarnApiPlugin::PluginMain() {
  QN_ORB_LOG(Level::kInfo, L"Running");
  scheduler_->Run();
  QN_ORB_LOG(Level::kInfo, L"Stopping");
  return 0;
}

void VarnApiPlugin::PluginUninitialize() {
  // First: once Stop returns no request handler starts or runs any more.
  if (server_) {
    server_->Stop();
    server_.reset();
  }
  // The host calls this after PluginMain has returned, so none of the handler's tasks
  // runs now; its teardown cancels the queued ones and unsubscribes from its sources.
  endpointHandler_.reset();
  CloseStorageAndNotifyAll(Ipc::EventId::kStorageClosed);
  // The clients hear the close before the host may unload this module.
  if (channels_) channels_->Shutdown(kLastMessagesGrace);
}

void VarnApiPlugin::PluginStop() { scheduler_->Stop(false); }

QnVarnApiError_enum VarnApiPlugin::Dispatch(QnVarnApiError_enum status, Ipc::Id id,
                                            const std::wstring& sender,
                                            const nlohmann::json& body, std::string& response) {
  // A request that looks up its session by member "1" waits while that session is being
  // confirmed, as it did when the confirmation held the table: a client that acts on
  // its 989 at once finds its session, and a 992 during the confirmation removes it.
  // The requests that start a session, and those that name none, go on.
  const RequestRow* row = RequestTable::Find(id);
  const bool looksUpSession = row != nullptr && row->session == SessionMember::kExisting;
  if (status == QnVarnApiError_Success && looksUpSession) AwaitConfirmation(body);
  return dispatcher_.Dispatch(status, id, sender, body, response);
}

int64_t VarnApiPlugin::GetStopDelay(const StorageGuard&) {
  if (!storage_.isOpen()) return 0;
  VaultText value;
  int64_t minutes = kDefaultStopDelay.count();
  if (QnVarn_GetSecureSetting(storage_.handle(), "Autolock", value.put()) == 0) {
    int32_t parsed = 0;
    if (ParseMinutes(value.view(), parsed)) {
      minutes = parsed;
    } else {
      QN_ORB_LOG(Level::kWarning, L"'Autolock' setting is not digital or empty.");
    }
  }
  return std::chrono::seconds(std::chrono::minutes(minutes)).count();
}

void VarnApiPlugin::ScheduleStopPluginTask(std::chrono::seconds delay) {
  // The stop says why on a line of its own, before "Stopping", so that a host that ends
  // by itself is not taken for one that failed.
  const char* function = QN_ORB_FUNCTION_NAME;
  const long long seconds = delay.count();
  scheduler_->Schedule(std::make_unique<Qn::UniqueFuncTask>(
                           kStopPluginTask,
                           [this, function, seconds] {
                             Qn::CallGuarded([&] {
                               QN_ORB_LOG_AS(function, Level::kInfo,
                                             L"Automatic stop: no client session for %lld s.",
                                             seconds);
                               PluginStop();
                             });
                           }),
                       std::chrono::milliseconds(delay).count(), kNoJitter);
}

void VarnApiPlugin::RunOnScheduler(Qn::TaskScheduler& scheduler, std::function<void()> work) {
  scheduler.Schedule(std::make_unique<Qn::FuncTask>(
                         [work = std::move(work)] { Qn::CallGuarded(work); }),
                     kAtOnce.count(), kNoJitter);
}

int64_t VarnApiPlugin::StopDelayForTest() {
  StorageGuard storage(storageLock_);
  return GetStopDelay(storage);
}

ClientChannels& VarnApiPlugin::Channels() {
  std::call_once(channelsMade_, [this] {
    // A send that finds a channel gone is reported on that channel's sender thread, so
    // the end runs as a task of its own. A session may outlive the plug-in in a late
    // completion: the scheduler, held weakly, tells whether there is still a plug-in to
    // end it in, and its tasks run only while the plug-in exists.
    channels_ = std::make_unique<ClientChannels>(
        ClientTransport(), [this, scheduler = std::weak_ptr<Qn::TaskScheduler>(scheduler_)](
                               const std::shared_ptr<const Session>& gone) {
          const std::shared_ptr<Qn::TaskScheduler> running = scheduler.lock();
          if (!running) return;
          RunOnScheduler(*running, [this, session = std::weak_ptr<const Session>(gone)] {
            EndSessionOfGoneChannel(session);
          });
        });
  });
  return *channels_;
}

void VarnApiPlugin::AddSessionForTest(const std::string& sessionId, const std::wstring& channel,
                                      const SessionToken& token) {
  SessionsGuard sessions(sessionsLock_);
  AddSession(sessions, sessionId, channel, token);
}

Qn::Varn::ChannelQueue::Transport VarnApiPlugin::ClientTransport() {
  return ClientChannels::IpcTransport(namespaceName());
}

bool VarnApiPlugin::CancelStopPluginTask() { return scheduler_->Cancel(kStopPluginTask, Qn::TaskScheduler::kCancelAll) != 0; }
