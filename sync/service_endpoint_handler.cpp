/*
 * Keeps the sync endpoint, a base URL with two lists of name and value pairs, current and passes
 * it to a storage handle on request. The constructor queues two subscription tasks and a first
 * fetch; the library callbacks do no more than queue another GetServiceInfo. That method picks the
 * source of the endpoint, stores the result under endpointLock_, then reports the endpoint change
 * and after it the availability. Failed subscriptions and some failed fetches are queued again
 * after a delay.
 */
#include "sync/service_endpoint_handler.h"

#include <algorithm>

#include "base/scope_exit.h"
#include "base/units.h"
#include "logging/call_guarded.h"
#include "logging/qn_orb_log.h"
#include "platform/delay_load_manager.h"
#include "platform/encoding.h"
#include "product/qn_orb_velda_32.h"
#include "scheduler/unique_func_task.h"

// Outside Qn::Varn: the log names this function "`anonymous-namespace'::DelayLoad".
namespace {

// Loads the account library; false (logged) when it cannot be loaded.
bool DelayLoad(const std::wstring& namespaceName) {
  Qn::DelayLoadResult result{};
  if (Qn::CallDelayLoadInitializer(namespaceName.c_str(), &OrbClientAuth_DelayLoadInitialize,
                                   &result) != Qn::DelayLoadCode_Success) {
    QN_ORB_LOG(QnOrbLogging::Level::kError, L"Failed to load '%hs': %d", result.dllName,
               result.code);
    return false;
  }
  return true;
}

}  // namespace

namespace Qn::Varn {

namespace {

using QnOrbLogging::Level;

// Tasks are cancelled by name, so scheduling and cancelling must use the same constant.
constexpr char kSubscribeForAccountChangesTask[] = "SubscribeForAccountChanges";
constexpr char kSubscribeForTaveFlagChangesTask[] = "SubscribeForTaveFlagChanges";
constexpr char kGetServiceInfoTask[] = "GetServiceInfo";

constexpr char kApplicationName[] = "QnVarnApiPlugin";
constexpr wchar_t kApplicationNameWide[] = L"QnVarnApiPlugin";
constexpr wchar_t kTarnNamespace[] = L"tarn";
constexpr wchar_t kTaveFlagKey[] = L"status.windows.varn.sync.activated";
constexpr wchar_t kBaseUrlKey[] = L"common.varn.varn_base_url";
constexpr wchar_t kSystemAccount[] = L"S-1-5-18";
constexpr wchar_t kServiceName[] = L"password_management";
constexpr wchar_t kInterfaceName[] = L"api";
constexpr uint32_t kReserved = 0;
// OpenSettings without extended flags: the plain open.
constexpr uint32_t kPlainOpen = 0;
// The code that goes with an availability change: none, the event says it all.
constexpr int32_t kNoCode = 0;
constexpr uint32_t kServiceInfoSize = sizeof(ServiceInfo);
constexpr int64_t kNoJitter = 0;

constexpr int64_t kNow = 0;
constexpr int64_t kSubscriptionRetrySeconds = 5;
constexpr int32_t kAccountSuccess = 0;
// What the handler does after OrbClientAuth_GetApiServiceInfo failed, by error number.
constexpr int32_t kRetryInAnHourErrors[] = {3, 4, 10};
constexpr int64_t kRetryInAnHourSeconds = 3600;
constexpr int32_t kRetrySoonError = 5;
constexpr int64_t kRetrySoonSeconds = 10;
constexpr int32_t kClearEndpointErrors[] = {6, 9};

template <size_t N>
bool IsOneOf(int32_t error, const int32_t (&errors)[N]) {
  return std::find(std::begin(errors), std::end(errors), error) != std::end(errors);
}

// Null becomes an empty text, which for a base URL means no endpoint.
std::string ToUtf8(const wchar_t* text) { return text != nullptr ? Utf16ToUtf8(text) : std::string(); }

// The pairs of one array of a filled ServiceInfo, converted in array order.
ServiceEndpointHandler::Pairs ConvertPairs(const ServiceInfoPair* pairs, uint32_t count) {
  ServiceEndpointHandler::Pairs converted;
  if (pairs == nullptr) return converted;
  converted.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    converted.emplace_back(ToUtf8(pairs[i].name), ToUtf8(pairs[i].value));
  }
  return converted;
}

// Pointers into `pairs`, valid while it is neither changed nor destroyed.
std::vector<QnVarnServicePair> PairPointers(const ServiceEndpointHandler::Pairs& pairs) {
  std::vector<QnVarnServicePair> pointers;
  pointers.reserve(pairs.size());
  for (const auto& [name, value] : pairs) pointers.push_back({name.c_str(), value.c_str()});
  return pointers;
}

}  // namespace

ServiceEndpointHandler::ServiceEndpointHandler(std::wstring namespaceName,
                                               std::shared_ptr<TaskScheduler> scheduler,
                                               std::function<void()> onEndpointChanged,
                                               SetServiceInfoFn setServiceInfo)
    : namespace_(std::move(namespaceName)),
      scheduler_(std::move(scheduler)),
      onEndpointChanged_(std::move(onEndpointChanged)),
      setServiceInfo_(setServiceInfo != nullptr ? setServiceInfo : &QnVarn_SetServiceInfo) {
  // Without the account library nothing is queued: no subscription, no fetch and no retry.
  if (!DelayLoad(namespace_)) return;
  ScheduleSubscribeForAccountChanges(kNow);
  // Queued before the fetch, which reads the flag through the settings that this task opens.
  ScheduleSubscribeForTaveFlagChanges(kNow);
  ScheduleGetServiceInfo(kNow);
}

ServiceEndpointHandler::~ServiceEndpointHandler() {
  // The subscriptions end before the tasks are cancelled, because a notification arriving after
  // the cancel could queue another GetServiceInfo.
  if (accountHandle_ != 0) {
    OrbClientAuth_UnsubscribeNotifications(accountHandle_, kReserved);
    OrbClientAuth_Uninitialize(accountHandle_);
    accountHandle_ = 0;
  }
  if (settings_) {
    // Needs the same key, callback and user data as OrbVelda_Subscribe, and the handle still open.
    OrbVelda_Unsubscribe(settings_->handle, kTaveFlagKey, &OnTaveFlagChanged, this);
    settings_.reset();
  }
  SetAvailabilityCallback(nullptr, nullptr);
  scheduler_->Cancel(kSubscribeForAccountChangesTask, TaskScheduler::kCancelAll);
  scheduler_->Cancel(kGetServiceInfoTask, TaskScheduler::kCancelAll);
  scheduler_->Cancel(kSubscribeForTaveFlagChangesTask, TaskScheduler::kCancelAll);
}

void ServiceEndpointHandler::ScheduleTask(const char* name, std::function<void()> work,
                                          int64_t delaySeconds) {
  // A task's failure is logged and ends only that task, never the run loop.
  auto task = std::make_unique<UniqueFuncTask>(
      name, [work = std::move(work)] { CallGuarded([&] { work(); }); });
  scheduler_->Schedule(std::move(task), delaySeconds * kMillisecondsPerSecond, kNoJitter);
}

void ServiceEndpointHandler::ScheduleGetServiceInfo(int64_t delaySeconds) {
  ScheduleTask(kGetServiceInfoTask, [this] { GetServiceInfo(); }, delaySeconds);
}

void ServiceEndpointHandler::ScheduleSubscribeForTaveFlagChanges(int64_t delaySeconds) {
  ScheduleTask(kSubscribeForTaveFlagChangesTask, [this] { SubscribeForTaveFlagChanges(); },
               delaySeconds);
}

void ServiceEndpointHandler::ScheduleSubscribeForAccountChanges(int64_t delaySeconds) {
  ScheduleTask(kSubscribeForAccountChangesTask, [this] { SubscribeForAccountChanges(); },
               delaySeconds);
}

void __stdcall ServiceEndpointHandler::OnAccountNotification(uint32_t, uint32_t flags, uint32_t,
                                                             void* userData) {
  CallGuarded([&] {
    // `flags` is a bit mask; a notification without the service info bit starts no fetch.
    if ((flags & kOrbClientAuthServiceInfoChanged) == 0 || userData == nullptr) return;
    static_cast<ServiceEndpointHandler*>(userData)->ScheduleGetServiceInfo(kNow);
  });
}

void __stdcall ServiceEndpointHandler::OnTaveFlagChanged(const wchar_t* key, int32_t valueType,
                                                         const void* value, void* userData) {
  CallGuarded([&] {
    // A deleted setting arrives without a boolean value and is passed over here.
    if (valueType != OrbVeldaValueType_Boolean || key == nullptr || value == nullptr ||
        userData == nullptr || std::wstring_view(key) != kTaveFlagKey) {
      return;
    }
    auto* self = static_cast<ServiceEndpointHandler*>(userData);
    const bool flag = *static_cast<const uint8_t*>(value) != 0;
    // Compared with the availability, not with the former flag: true while sync is already
    // available queues nothing, false at that time queues a fetch.
    if (flag != self->syncAvailable()) self->ScheduleGetServiceInfo(kNow);
  });
}

void ServiceEndpointHandler::SubscribeForAccountChanges() {
  // A retry after a failed subscription finds the handle kept from before and repeats only the
  // second step.
  if (accountHandle_ == 0) {
    const int32_t result =
        OrbClientAuth_Initialize(kApplicationName, namespace_.c_str(), &accountHandle_);
    if (result != kAccountSuccess) {
      // Zero marks the handle as not initialised, so the next try starts over and the destructor
      // leaves it alone.
      accountHandle_ = 0;
      QN_ORB_LOG(Level::kError, L"OrbClientAuth_Initialize failed: %d", result);
      ScheduleSubscribeForAccountChanges(kSubscriptionRetrySeconds);
      return;
    }
  }
  const int32_t result =
      OrbClientAuth_SubscribeNotifications(accountHandle_, kReserved, &OnAccountNotification, this);
  if (result != kAccountSuccess) {
    QN_ORB_LOG(Level::kError, L"OrbClientAuth_SubscribeNotifications failed: %d", result);
    ScheduleSubscribeForAccountChanges(kSubscriptionRetrySeconds);
  }
}

void ServiceEndpointHandler::SubscribeForTaveFlagChanges() {
  if (!settings_) {
    auto settings = OrbVelda::OpenSettings(namespace_, L"", kApplicationNameWide, kPlainOpen);
    if (settings->handle == nullptr) {
      QN_ORB_LOG(Level::kError, L"Failed to open Velda handle: %s",
                 OrbVelda_ErrorAsString(settings->error));
      ScheduleSubscribeForTaveFlagChanges(kSubscriptionRetrySeconds);
      return;
    }
    // Kept only once the open succeeded, so a filled settings_ has a handle; a retry after a
    // failed subscription reuses it.
    settings_ = std::move(settings);
  }
  const int32_t error = OrbVelda_Subscribe(settings_->handle, kTaveFlagKey, &OnTaveFlagChanged, this);
  if (error != OrbVeldaError_Success) {
    QN_ORB_LOG(Level::kError, L"OrbVelda_Subscribe failed: %ls", OrbVelda_ErrorAsString(error));
    ScheduleSubscribeForTaveFlagChanges(kSubscriptionRetrySeconds);
  }
}

bool ServiceEndpointHandler::GetTaveVeldaBool() {
  int32_t error = OrbVeldaError_Success;
  const bool value =
      OrbVelda_GetBool(settings_ ? settings_->handle : nullptr, kTaveFlagKey, true, &error);
  // A missing setting is normal and gives the default, true, without a log entry; other errors are
  // logged.
  if (error != OrbVeldaError_Success && error != OrbVeldaError_NotFound) {
    QN_ORB_LOG(Level::kError, L"Velda failed to get Tave bool value with an error: %ls",
               OrbVelda_ErrorAsString(error));
  }
  return value;
}

// Asks whether the setting exists, not what it holds: a stored false still means this mode. A read
// that fails for another reason, such as a null handle while settings_ is empty, counts as
// existing, so the account library is not asked then.
bool ServiceEndpointHandler::IsTaveSyncMode() {
  int32_t error = OrbVeldaError_Success;
  OrbVelda_GetBool(settings_ ? settings_->handle : nullptr, kTaveFlagKey, false, &error);
  if (error == OrbVeldaError_NotFound) return false;
  if (error != OrbVeldaError_Success) {
    QN_ORB_LOG(Level::kError, L"Velda failed to get Tave bool value with an error: %ls",
               OrbVelda_ErrorAsString(error));
  }
  return true;
}

std::string ServiceEndpointHandler::GetVeldaString(const std::wstring& key,
                                                   const std::string& defaultValue) {
  auto settings = OrbVelda::OpenSettings(namespace_, kSystemAccount, kApplicationNameWide, kPlainOpen);
  if (settings->handle == nullptr) {
    QN_ORB_LOG(Level::kError, L"Failed to open Velda handle: %s",
               OrbVelda_ErrorAsString(settings->error));
    return defaultValue;
  }
  // No error is asked for, so a missing value and a failed read both give the default. Declared
  // after `settings`, the text is released before the handle closes.
  const OrbVelda::UniqueUtf8String text(
      OrbVelda_GetStringUtf8(settings->handle, key.c_str(), defaultValue.c_str(), nullptr));
  return text ? std::string(text.get()) : defaultValue;
}

void ServiceEndpointHandler::NotifyEndpointChanged() {
  if (onEndpointChanged_) onEndpointChanged_();
}

void ServiceEndpointHandler::UpdateAvailability(bool available) {
  if (available == syncAvailable_.load()) return;
  syncAvailable_.store(available);
  AvailabilityCallback callback = nullptr;
  void* userData = nullptr;
  {
    std::lock_guard lock(endpointLock_);
    callback = availabilityCallback_;
    userData = availabilityUserData_;
  }
  // Called with the lock released, so the callback may use methods that take endpointLock_, such
  // as ApplyServiceInfo. One registered without user data is not called.
  if (callback != nullptr && userData != nullptr) callback(userData, kAvailabilityChangedEvent, kNoCode);
}

// The URL is replaced before either report, so a listener that reads the endpoint at once gets the
// new one. An empty URL makes sync unavailable.
void ServiceEndpointHandler::SetBaseUrl(std::string url) {
  bool empty = false;
  {
    std::lock_guard lock(endpointLock_);
    baseUrl_ = std::move(url);
    empty = baseUrl_.empty();
  }
  NotifyEndpointChanged();
  UpdateAvailability(!empty);
}

void ServiceEndpointHandler::ResetServiceInfo() {
  // A queued retry goes as well, for example the one an hour away, so the cleared endpoint is not
  // fetched again without a new request.
  scheduler_->Cancel(kGetServiceInfoTask, TaskScheduler::kCancelAll);
  std::lock_guard lock(endpointLock_);
  baseUrl_.clear();
  firstPairs_.clear();
  secondPairs_.clear();
}

int32_t ServiceEndpointHandler::FetchAccountServiceInfo() {
  ServiceInfo info{};
  info.size = kServiceInfoSize;
  const int32_t result = OrbClientAuth_GetApiServiceInfo(namespace_.c_str(), kReserved, kServiceName,
                                                         kInterfaceName, &info);
  if (result != kAccountSuccess) return result;
  // Set up once there is something to free; it also runs when a conversion below throws.
  const Qn::ScopeExit release([&]() noexcept { OrbClientAuth_FreeServiceInfo(&info); });
  // Everything is converted before the lock is taken: a failed allocation leaves the old endpoint
  // whole, and the moves below keep the lock short.
  std::string baseUrl = ToUtf8(info.baseUrl);
  Pairs first = ConvertPairs(info.first, info.firstCount);
  Pairs second = ConvertPairs(info.second, info.secondCount);
  std::lock_guard lock(endpointLock_);
  baseUrl_ = std::move(baseUrl);
  firstPairs_ = std::move(first);
  secondPairs_ = std::move(second);
  return kAccountSuccess;
}

// True means that the endpoint was cleared and the caller has to announce it; false keeps the
// former endpoint. Error 4 retries after 3600 seconds and 5 after 10, both with false; 9 clears
// and gives true; 7 matches no list, so it gives false with no retry.
bool ServiceEndpointHandler::HandleAccountError(int32_t error) {
  if (IsOneOf(error, kRetryInAnHourErrors)) {
    ScheduleGetServiceInfo(kRetryInAnHourSeconds);
    return false;
  }
  if (error == kRetrySoonError) {
    ScheduleGetServiceInfo(kRetrySoonSeconds);
    return false;
  }
  if (IsOneOf(error, kClearEndpointErrors)) {
    ResetServiceInfo();
    return true;
  }
  return false;
}

// Tries three sources in order: the tarn namespace takes the URL from the settings, an existing
// flag setting does so only while it is true, and otherwise the account library is asked. False
// means that an account error left the endpoint as it was, with nothing reported.
bool ServiceEndpointHandler::GetServiceInfo() {
  if (namespace_ == kTarnNamespace) {
    SetBaseUrl(GetVeldaString(kBaseUrlKey, std::string()));
    return true;
  }
  if (IsTaveSyncMode()) {
    SetBaseUrl(GetTaveVeldaBool() ? GetVeldaString(kBaseUrlKey, std::string()) : std::string());
    return true;
  }
  // Account mode: the flag setting does not exist, so the read gives its default, true.
  const bool active = GetTaveVeldaBool();
  if (active) {
    const int32_t result = FetchAccountServiceInfo();
    if (result != kAccountSuccess) {
      QN_ORB_LOG(Level::kError,
                 L"OrbClientAuth_GetApiServiceInfo failed with OrbClientAuthError: %d", result);
      if (!HandleAccountError(result)) return false;
    }
  } else {
    // IsTaveSyncMode found no flag a moment ago, so false here means that it was created in
    // between.
    ResetServiceInfo();
  }
  NotifyEndpointChanged();
  bool hasUrl = false;
  {
    std::lock_guard lock(endpointLock_);
    hasUrl = !baseUrl_.empty();
  }
  // A successful fetch can still bring an empty URL; sync then counts as unavailable.
  UpdateAvailability(active && hasUrl);
  return true;
}

void ServiceEndpointHandler::ApplyServiceInfo(QnVarnStorageHandle handle) {
  // Held through the call, because the arrays point into firstPairs_ and secondPairs_, which a
  // fetch could otherwise replace meanwhile.
  std::lock_guard lock(endpointLock_);
  const std::vector<QnVarnServicePair> first = PairPointers(firstPairs_);
  const std::vector<QnVarnServicePair> second = PairPointers(secondPairs_);
  setServiceInfo_(handle, baseUrl_.c_str(), static_cast<uint32_t>(first.size()), first.data(),
                  static_cast<uint32_t>(second.size()), second.data());
}

// Does not report the present state: a new callback first hears of the next change. Both values
// change under one lock, so UpdateAvailability never pairs an old callback with new user data.
void ServiceEndpointHandler::SetAvailabilityCallback(AvailabilityCallback callback,
                                                     void* userData) {
  std::lock_guard lock(endpointLock_);
  availabilityCallback_ = callback;
  availabilityUserData_ = userData;
}

}  // namespace Qn::Varn
