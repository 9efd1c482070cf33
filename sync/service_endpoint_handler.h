// Qn::Varn::ServiceEndpointHandler: finds the sync service endpoint (a base URL and two
// lists of name/value pairs), keeps it current, hands it to the vault library for the
// open storage and reports whether sync is available.
//
// Sources of the endpoint:
//  - namespace "tarn": the setting "common.varn.varn_base_url" gives the base URL;
//  - elsewhere, while the setting "status.windows.varn.sync.activated" exists: the base
//    URL comes from "common.varn.varn_base_url" when the flag is true, else it is empty;
//  - while that setting does not exist: the account library (service
//    "password_management", interface "api") gives the whole endpoint.
// The pair lists change only through the account library (or an account error that
// clears the endpoint); settings-driven refreshes leave them as they are.
//
// Life and threads:
//  - Construction loads the account library (OrbClientAuth_DelayLoadInitialize through
//    CallDelayLoadInitializer). When it cannot be loaded the handler stays passive for
//    life: nothing is scheduled, the endpoint stays empty, syncAvailable() false.
//    Otherwise it queues, each with delay 0 and in this order, the unique tasks
//    "SubscribeForAccountChanges", "SubscribeForTaveFlagChanges" and "GetServiceInfo".
//    The settings library must already be loaded (the plug-in loads it at start-up).
//  - Every piece of work runs as a unique task on the shared scheduler's thread. The
//    libraries' change callbacks run on their own threads, are guarded boundaries, and
//    only schedule a refresh.
//  - onEndpointChanged runs on the scheduler's thread after every refresh that set the
//    endpoint; the availability callback runs there too, once per change of
//    syncAvailable(). Neither runs while the endpoint lock is held, so both may call
//    ApplyServiceInfo. Lock order: the plug-in's storageLock before the endpoint lock.
//  - ApplyServiceInfo may be called from any thread.
//  - Destroy the handler only while none of its tasks runs (after the run loop has
//    returned, or on the scheduler's thread outside its tasks). Teardown unsubscribes
//    from both libraries (no callback follows), releases their handles, forgets the
//    availability callback and cancels every pending task of the handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/velda_settings.h"
#include "product/qn_orb_client_auth_32.h"
#include "product/qn_varnlib_32.h"
#include "scheduler/task_scheduler.h"

namespace Qn::Varn {

class ServiceEndpointHandler {
 public:
  // The plug-in's availability callback: (user data, event, code), __stdcall. Called
  // with event kAvailabilityChangedEvent and code 0.
  using AvailabilityCallback = void(__stdcall*)(void* userData, int32_t event, int32_t code);
  // The vault library's QnVarn_SetServiceInfo, or a replacement with its signature.
  using SetServiceInfoFn = QnVarnResult(__stdcall*)(QnVarnStorageHandle handle,
                                                    const char* baseUrl, uint32_t firstCount,
                                                    const QnVarnServicePair* first,
                                                    uint32_t secondCount,
                                                    const QnVarnServicePair* second);
  using Pairs = std::vector<std::pair<std::string, std::string>>;  // UTF-8 (name, value)

  static constexpr int32_t kAvailabilityChangedEvent = 2;

  // `onEndpointChanged` may be empty. `setServiceInfo` null means QnVarn_SetServiceInfo.
  ServiceEndpointHandler(std::wstring namespaceName, std::shared_ptr<TaskScheduler> scheduler,
                         std::function<void()> onEndpointChanged,
                         SetServiceInfoFn setServiceInfo = nullptr);
  ~ServiceEndpointHandler();

  ServiceEndpointHandler(const ServiceEndpointHandler&) = delete;
  ServiceEndpointHandler& operator=(const ServiceEndpointHandler&) = delete;

  // Hands the current endpoint (possibly empty) to the vault library for `handle`. The
  // library's result is not used.
  void ApplyServiceInfo(QnVarnStorageHandle handle);
  // Both must be set for the callback to be called; null clears.
  void SetAvailabilityCallback(AvailabilityCallback callback, void* userData);
  // Whether an endpoint is known and sync is on; readable from any thread.
  bool syncAvailable() const { return syncAvailable_.load(); }

  // Queue the named unique task with a delay in seconds; a pending namesake due no later
  // keeps its place.
  void ScheduleGetServiceInfo(int64_t delaySeconds);
  void ScheduleSubscribeForTaveFlagChanges(int64_t delaySeconds);
  void ScheduleSubscribeForAccountChanges(int64_t delaySeconds);

  // The account library's notification callback (user data: the handler). Bit
  // kOrbClientAuthServiceInfoChanged of `flags` schedules a refresh.
  static void __stdcall OnAccountNotification(uint32_t unused1, uint32_t flags,
                                              uint32_t unused2, void* userData);
  // The settings library's change callback (user data: the handler). A boolean value of
  // exactly "status.windows.varn.sync.activated" that differs from syncAvailable()
  // schedules a refresh.
  static void __stdcall OnTaveFlagChanged(const wchar_t* key, int32_t valueType,
                                          const void* value, void* userData);

 private:
  // The three tasks.
  void SubscribeForAccountChanges();
  void SubscribeForTaveFlagChanges();
  bool GetServiceInfo();  // true when the refresh set the endpoint

  // Account mode: asks the account library and, on success, replaces the endpoint.
  // Returns the library's result.
  [[nodiscard]]
  int32_t FetchAccountServiceInfo();
  // Schedules the retry or clears the endpoint; true when the refresh goes on.
  bool HandleAccountError(int32_t error);
  // True when the flag setting exists (or could not be probed).
  bool IsTaveSyncMode();
  bool GetTaveVeldaBool();
  std::string GetVeldaString(const std::wstring& key, const std::string& defaultValue);
  void SetBaseUrl(std::string url);
  void ResetServiceInfo();
  void UpdateAvailability(bool available);
  void NotifyEndpointChanged();
  void ScheduleTask(const char* name, std::function<void()> work, int64_t delaySeconds);

  const std::wstring namespace_;
  const std::shared_ptr<TaskScheduler> scheduler_;
  const std::function<void()> onEndpointChanged_;
  const SetServiceInfoFn setServiceInfo_;

  // Guards baseUrl_, firstPairs_, secondPairs_ and the availability callback with its
  // user data.
  mutable std::mutex endpointLock_;
  // The account handle and the settings handle are used on the scheduler's thread only
  // (and by teardown).
  OrbClientAuthHandle accountHandle_ = 0;
  std::unique_ptr<OrbVelda::Settings> settings_;  // null, or holding an open handle
  std::atomic<bool> syncAvailable_{false};  // written on the scheduler's thread only
  std::string baseUrl_;
  Pairs firstPairs_;
  Pairs secondPairs_;
  AvailabilityCallback availabilityCallback_ = nullptr;
  void* availabilityUserData_ = nullptr;
};

}  // namespace Qn::Varn
