// VarnApiPlugin: the plug-in object the host drives.
//
// It owns every long-lived object of the plug-in for its whole life. Start-up
// (PluginInitialize) runs its steps in a fixed order and stops at the first failure
// without rolling back; what was created stays until PluginUninitialize or destruction.
// PluginMain lends the host's thread to the task scheduler, so every scheduled task runs
// there, one at a time. PluginStop may come from any thread and only flags the scheduler.
//
// Requests arrive on the IPC library's threads, several at once, and are routed by id
// through one table of (id, handler) rows (Routes()), one per row of the request table
// (service/request_table.h), which states each request's other facts. Every handler
// takes the sender's channel, the parsed body and the response to fill, and follows one
// pattern: read the arguments (3), find the session (5), take storageLock_ and find the
// open storage (8), call the vault library, translate its code, fill the response only
// on success.
//
// The locks and their order are in service/lock_order.h: storageLock_, then
// sessionsLock_, then a session's own locks, then a channel's queue. Neither plug-in
// mutex is recursive, and a function that needs one held takes its guard. Sessions are
// held in shared ownership, so a handler or a pending completion keeps its session alive
// after the table has dropped it.
//
// No thread but a channel's own sender sends to a client (service/client_channels.h):
// handlers, the vault library's callbacks and the scheduler's tasks queue their messages
// and go on, so a client that is slow, gone or not serving its channel makes no other
// client wait. The one exception waits for its own message alone: a confirmation's 989,
// whose result decides whether the session is entered. A session being confirmed is not
// in the table, yet keeps the outcome it had when the confirmation held the table: the
// events told to every session meanwhile are held for it and follow its 989, a request
// naming its id waits for the confirmation to end, holding no lock, before it is
// dispatched, and it counts as a session for the automatic stop. A session whose
// channel is found gone by a send ends as request 992 would end it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin/dockel_plugin.h"
#include "product/qn_varnlib_32.h"
#include "scheduler/task_scheduler.h"
#include "service/ipc_ids.h"
#include "service/ipc_server.h"
#include "service/client_channels.h"
#include "service/ipc_channel.h"
#include "service/lock_order.h"
#include "service/request_dispatcher.h"
#include "service/session.h"
#include "service/session_table.h"
#include "service/storage_binding.h"
#include "sync/service_endpoint_handler.h"

class VarnApiPlugin : public QnDockelPlugin {
 public:
  using Handler = QnVarnApiError_enum (VarnApiPlugin::*)(const std::wstring& sender,
                                                         const nlohmann::json& body,
                                                         std::string& response);
  struct Route {
    Qn::Varn::Ipc::Id id;
    Handler handler;
  };
  using SessionPtr = std::shared_ptr<Qn::Varn::Session>;

  VarnApiPlugin();
  ~VarnApiPlugin() override;

  // Host-driven operations.
  QnDockelPluginApiError_ PluginInitialize() override;
  // Runs the scheduler on the calling thread; returns 0 once it stops.
  int32_t PluginMain() override;
  void PluginUninitialize() override;
  // Asks PluginMain to return; queued tasks stay queued.
  void PluginStop() override;

  // Session requests (980, 987) and the overridable steps, in this virtual order.
  [[nodiscard]]
  virtual QnVarnApiError_enum OnCreateSession(const std::wstring& sender,
                                              const nlohmann::json& body, std::string& response);
  [[nodiscard]]
  virtual QnVarnApiError_enum OnJoinStorage(const std::wstring& sender,
                                            const nlohmann::json& body, std::string& response);
  // Seconds until the automatic stop.
  virtual int64_t GetStopDelay(const Qn::Varn::StorageGuard& storage);
  // 0 when `joinToken` is the open storage's "EncryptionToken", else 6; a storage is open.
  [[nodiscard]]
  virtual QnVarnApiError_enum IsStorageJoinable(const Qn::Varn::StorageGuard& storage,
                                                const std::string& joinToken);
  virtual void LaunchApplication();
  [[nodiscard]]
  virtual bool ImportStandaloneStorage();
  // Inserts a confirmed session unless the id exists (the existing one stays).
  virtual void AddSession(const Qn::Varn::SessionsGuard& sessions, const std::string& sessionId,
                          const std::wstring& channel, const Qn::Varn::SessionToken& token);

  // The rows of the route table, one per row of the request table.
  static std::span<const Route> Routes();

  // The request handler given to the server: routes one request by its id.
  [[nodiscard]]
  QnVarnApiError_enum Dispatch(QnVarnApiError_enum status, Qn::Varn::Ipc::Id id,
                               const std::wstring& sender, const nlohmann::json& body,
                               std::string& response);

  const std::shared_ptr<Qn::TaskScheduler>& scheduler() const { return scheduler_; }
  const std::string& storagePath() const { return storagePath_; }

  // Sessions (plugin/varn_api_plugin_sessions.cpp).
  [[nodiscard]]
  QnVarnApiError_enum OnIsStorageJoinable(const std::wstring& sender, const nlohmann::json& body,
                                          std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnDestroySession(const std::wstring& sender, const nlohmann::json& body,
                                       std::string& response);
  // Proves the client's channel with message 989 and enters the session; runs on the
  // scheduler thread.
  void CreateSessionNow(const std::wstring& sender, const std::string& sessionId);
  SessionPtr FindSession(const std::string& sessionId);
  // 5 without the session, 8 without an open storage, else 0 with `handle` set.
  [[nodiscard]]
  QnVarnApiError_enum GetStorageHandle(const Qn::Varn::StorageGuard& storage,
                                       const std::string& sessionId,
                                       QnVarnStorageHandle& handle);

  // Storage (plugin/varn_api_plugin_storage.cpp).
  [[nodiscard]]
  QnVarnApiError_enum OnIsValidStorage(const std::wstring& sender, const nlohmann::json& body,
                                       std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnOpenStorage(const std::wstring& sender, const nlohmann::json& body,
                                    std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnCreateStorage(const std::wstring& sender, const nlohmann::json& body,
                                      std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnCloseStorage(const std::wstring& sender, const nlohmann::json& body,
                                     std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnMigrateToZRV(const std::wstring& sender, const nlohmann::json& body,
                                     std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnSetNotifyCallback(const std::wstring& sender,
                                          const nlohmann::json& body, std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnIsLocked(const std::wstring& sender, const nlohmann::json& body,
                                 std::string& response);
  std::wstring GetStorageFolder();
  std::string GetStoragePath();
  [[nodiscard]]
  bool CreateStorageFolder();
  // Closes the open storage on behalf of `requesting`; every other session is told
  // event 4 (queued). A storage is open.
  void CloseStorageHandle(const Qn::Varn::StorageGuard& storage,
                          const Qn::Varn::Session* requesting);
  // Closes the open storage, if any, and sends `event` to every session.
  void CloseStorageAndNotifyAll(int32_t event);

  // Browser integration (plugin/varn_api_plugin_browser.cpp).
  // Request 3101: points the browsers' native-messaging registrations at this
  // installation; 0 when every key was written, else 1. Reads no argument and needs no
  // session; it logs under the registration handler's names only.
  [[nodiscard]]
  QnVarnApiError_enum RegisterProduct(const std::wstring& sender, const nlohmann::json& body,
                                      std::string& response);
  // The last step after a storage was opened, created or migrated: 21 when the browsers'
  // registration belongs to another product (the storage stays open), else 0. Missing or
  // outdated registrations are rewritten on the way.
  [[nodiscard]]
  QnVarnApiError_enum CheckBrowserRegistration();
  // --- Vault operations: entries (plugin/varn_api_plugin_entries.cpp) and passwords,
  // secure settings and storage tools (plugin/varn_api_plugin_vault_tools.cpp). Each
  // reaches the vault in one of three ways: under storageLock_ through GetStorageHandle
  // (which logs a missing session or storage); the session first, then storageLock_ and
  // 8 unlogged without an open storage; or the session alone, without storageLock_.
  // Secrets arrive and leave encoded with the session's token; decoded ones are wiped
  // right after the vault call. A decoded secret holding a zero byte is a bad request (3)
  // that reaches no vault call: the library would read it cut short.
  [[nodiscard]]
  QnVarnApiError_enum OnGetEntryList(const std::wstring& sender, const nlohmann::json& body,
                                     std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnGetEntry(const std::wstring& sender, const nlohmann::json& body,
                                 std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnAddEntry(const std::wstring& sender, const nlohmann::json& body,
                                 std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnUpdateEntry(const std::wstring& sender, const nlohmann::json& body,
                                    std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnDeleteEntry(const std::wstring& sender, const nlohmann::json& body,
                                    std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnGetEntriesByUrl(const std::wstring& sender, const nlohmann::json& body,
                                        std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnExportEntries(const std::wstring& sender, const nlohmann::json& body,
                                      std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnImportEntries(const std::wstring& sender, const nlohmann::json& body,
                                      std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnChangePassword(const std::wstring& sender, const nlohmann::json& body,
                                       std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnIsValidPassword(const std::wstring& sender, const nlohmann::json& body,
                                        std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnMergeWithPassword(const std::wstring& sender,
                                          const nlohmann::json& body, std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnGetPasswordStrength(const std::wstring& sender,
                                            const nlohmann::json& body, std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnGenerateRandomPassword(const std::wstring& sender,
                                               const nlohmann::json& body,
                                               std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnMakeQRCodeString(const std::wstring& sender, const nlohmann::json& body,
                                         std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnGetDataFromQRCodeString(const std::wstring& sender,
                                                const nlohmann::json& body,
                                                std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnSetVariable(const std::wstring& sender, const nlohmann::json& body,
                                    std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnGetVariable(const std::wstring& sender, const nlohmann::json& body,
                                    std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnGetInfo(const std::wstring& sender, const nlohmann::json& body,
                                std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnStorageAnalyze(const std::wstring& sender, const nlohmann::json& body,
                                       std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnGetRecoveryCreatedTimestamp(const std::wstring& sender,
                                                    const nlohmann::json& body,
                                                    std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnUpdateRecoveryCreatedTimestamp(const std::wstring& sender,
                                                       const nlohmann::json& body,
                                                       std::string& response);
  // --- End of the vault operations.

  // Automatic stop (plugin/varn_api_plugin.cpp).
  void ScheduleStopPluginTask(std::chrono::seconds delay);
  bool CancelStopPluginTask();

  // Application launch (plugin/varn_api_plugin_launch.cpp).
  [[nodiscard]]
  QnVarnApiError_enum OnPopupApplication(const std::wstring& sender, const nlohmann::json& body,
                                         std::string& response);
  // Asks every session but `requesting` to show the application (event 3, queued), or
  // launches it when there is nobody to ask. With only sessions being confirmed to ask,
  // the launch waits for their outcome: it happens when none is entered. Takes
  // sessionsLock_ for the walk; the messages are queued and the application launched
  // once it is released.
  void PopupApplication(const Qn::Varn::Session* requesting);

  // Synchronisation (plugin/varn_api_plugin_sync.cpp). 1411 and 1412 start a vault call
  // that completes later on the vault library's thread; its outcome goes to the
  // requesting session as message 1500 unless 1600 terminated the task meanwhile.
  [[nodiscard]]
  QnVarnApiError_enum OnSynchronize(const std::wstring& sender, const nlohmann::json& body,
                                    std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnIsSyncEnabled(const std::wstring& sender, const nlohmann::json& body,
                                      std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnGetSyncCode(const std::wstring& sender, const nlohmann::json& body,
                                    std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnEnterSyncCode(const std::wstring& sender, const nlohmann::json& body,
                                      std::string& response);
  [[nodiscard]]
  QnVarnApiError_enum OnTerminateTask(const std::wstring& sender, const nlohmann::json& body,
                                      std::string& response);

 protected:
  // Test seam: the storage handle as it stands (0: none). Takes no lock.
  QnVarnStorageHandle storageHandleForTest() const { return storage_.handle(); }
  // Test seam: GetStopDelay under storageLock_.
  int64_t StopDelayForTest();
  // Test seam: AddSession under sessionsLock_, as a confirmed client would have it.
  void AddSessionForTest(const std::string& sessionId, const std::wstring& channel,
                         const Qn::Varn::SessionToken& token = {});
  // How the client channels' senders deliver a message (ClientChannels::IpcTransport by
  // default); read once by PluginInitialize. A seam for tests that need a client that
  // hangs, answers slowly or is gone, behind the real queues.
  virtual Qn::Varn::ChannelQueue::Transport ClientTransport();

 private:
  // A session whose channel is being proved by message 989.
  struct Confirmation {
    SessionPtr session;
    // A pop-up found nobody but this session to ask: the application is launched unless
    // the session is entered.
    bool launchIfNotEntered = false;
  };

  // Start-up loading of the product libraries (step 2 of PluginInitialize).
  [[nodiscard]]
  bool DelayLoad();
  // The client channels, made with ClientTransport on the first call.
  Qn::Varn::ClientChannels& Channels();
  // A session on its channel's queue.
  SessionPtr MakeSession(const std::string& sessionId, const std::wstring& channel,
                         const Qn::Varn::SessionToken& token, Qn::Varn::Session::Start start);
  // Enters `session` unless its id is in the table; true when entered.
  bool InsertSession(const Qn::Varn::SessionsGuard& sessions, const SessionPtr& session);
  // Removes the session `sessionId` as request 992 does: the vault's notifications are
  // detached, and the automatic stop is scheduled when no session is left (none in the
  // table, none being confirmed; with one being confirmed the stop waits for its
  // outcome). Answers the detach's status.
  [[nodiscard]]
  QnVarnApiError_enum RemoveSession(const Qn::Varn::StorageGuard& storage,
                                    const Qn::Varn::SessionsGuard& sessions,
                                    const std::string& sessionId);
  // Schedules the automatic stop that a 992 deferred while a confirmation was pending,
  // unless a session exists or is being confirmed by now.
  void ScheduleStopAfterLastConfirmation();
  // Proves the channel of `queue` (the candidate session's) with message 989 {`body`}:
  // posts it, waits for its result, and retries while the channel is temporarily
  // unavailable. Holds no lock.
  [[nodiscard]]
  QnVarnApiError_enum ConfirmChannel(Qn::Varn::ChannelQueue& queue, const nlohmann::json& body);
  // Ends `gone` if it is still the table's session of its id (its channel no longer
  // exists); on the scheduler thread.
  void EndSessionOfGoneChannel(const std::weak_ptr<const Qn::Varn::Session>& gone);
  // Waits, holding no lock, while the session that `body` names (member "1") is being
  // confirmed.
  void AwaitConfirmation(const nlohmann::json& body);
  // The sessions to tell an event: every session of the table but `except`, in table
  // order, then the sessions being confirmed (which hear it after their 989).
  struct Audience {
    std::vector<SessionPtr> sessions;
    size_t inTable = 0;  // the first `inTable` of `sessions`
  };
  Audience AudienceOf(const Qn::Varn::SessionsGuard& sessions,
                      const Qn::Varn::Session* except) const;
  // Queues event 1320 {event, status} to every session of `audience`, holding no session
  // lock; logs `sentLine` at level 5 under `function` for each one of the table (none
  // when null).
  static void TellSessions(const Audience& audience, int32_t event, int32_t status,
                           const char* function, const wchar_t* sentLine);
  // AudienceOf every session, then TellSessions.
  void TellEverySession(int32_t event, int32_t status);
  // Runs `work` on `scheduler`'s thread as soon as it is free; an exception is caught and
  // logged there.
  static void RunOnScheduler(Qn::TaskScheduler& scheduler, std::function<void()> work);
  // Schedules CreateSessionNow for (sender, sessionId) and cancels the automatic stop.
  void ScheduleSessionCreation(const std::wstring& sender, const std::string& sessionId);
  // Steps after a successful open or create: the handle becomes the open storage.
  [[nodiscard]]
  QnVarnApiError_enum CompleteStorageOpen(const Qn::Varn::StorageGuard& storage,
                                          QnVarnStorageHandle handle);
  // Subscribes `session` (null: nobody) to the vault's notifications (StorageBinding keeps
  // every session the vault may hold alive); a storage is open.
  [[nodiscard]] QnVarnResult SetVaultNotifyContext(const Qn::Varn::StorageGuard& storage,
                                                   SessionPtr session);
  // The vault library's notify callback; `context` is the subscribed session or null.
  static void __stdcall OnVaultNotify(void* context, int32_t event, QnVarnResult code);

  // Synchronisation (plugin/varn_api_plugin_sync.cpp).
  // Hands `start` a new task context for (session, taskId) and answers its translated
  // code; the context stays with the library only when the call was accepted (0 or 9).
  // A task id still in flight in the session's table is refused with 3 and no vault call:
  // its completion would be taken for the earlier call's. A storage is open.
  [[nodiscard]]
  QnVarnApiError_enum StartSyncTask(const Qn::Varn::StorageGuard& storage,
                                    const SessionPtr& session, uint32_t taskId,
                                    const std::function<QnVarnResult(void* context)>& start);
  // The vault library's completions of QnVarn_GetSyncCode and QnVarn_EnterSyncCode; each
  // takes over and destroys its task context.
  static void __stdcall OnSyncCodeReady(void* context, const char* code, int32_t number,
                                        QnVarnResult result);
  static void __stdcall OnSyncCodeEntered(void* context, QnVarnResult result);
  // The endpoint handler's availability callback (user data: the plug-in), on the
  // scheduler's thread: message 1320 {event, translated code} to every session.
  static void __stdcall OnSyncAvailabilityChanged(void* userData, int32_t event, int32_t code);

  // The endpoint handler, first so that it is destroyed last of the owned objects (it
  // holds its own reference to the scheduler). Set by PluginInitialize before the server
  // starts and reset by PluginUninitialize after the server and the run loop have
  // stopped; read by request handlers and the handler's own tasks in between.
  std::unique_ptr<Qn::Varn::ServiceEndpointHandler> endpointHandler_;
  // The open storage and the sessions the vault holds as notify contexts; guarded by
  // storageLock_.
  Qn::Varn::StorageBinding storage_;
  Qn::Varn::StorageMutex storageLock_;
  Qn::Varn::SessionsMutex sessionsLock_;
  // Walks over all sessions (event 4 on a close, the pop-up, the availability event)
  // visit them in ascending id order; changed only by InsertSession and RemoveSession.
  Qn::Varn::SessionTable sessions_;  // guarded by sessionsLock_
  // Sessions being confirmed, not yet in the table (CreateSessionNow); guarded by
  // sessionsLock_. Signalled whenever a confirmation ends.
  std::vector<Confirmation> confirming_;
  std::condition_variable_any confirmationsChanged_;
  // A 992 emptied the table while a confirmation was pending: the automatic stop is
  // scheduled if no confirmation enters its session. Guarded by sessionsLock_.
  bool stopAfterConfirmations_ = false;
  // The client channels' queues and senders; made on first use (Channels()), shut down
  // (their last messages given a short grace) by PluginUninitialize or the destructor.
  std::once_flag channelsMade_;
  std::unique_ptr<Qn::Varn::ClientChannels> channels_;
  std::string storagePath_;  // UTF-8
  // The plug-in's own channel (Ipc::BuildChannelName), the same for the process's life:
  // the server's channel, member "3" of every 989, and the sender no session may have.
  const std::wstring ownChannel_ = Qn::Varn::Ipc::BuildChannelName();
  // Request handlers by id; filled by the constructor, read-only once the server runs.
  Qn::Varn::RequestDispatcher dispatcher_;
  std::unique_ptr<Qn::Varn::Ipc::Server> server_;
  std::shared_ptr<Qn::TaskScheduler> scheduler_;
};
