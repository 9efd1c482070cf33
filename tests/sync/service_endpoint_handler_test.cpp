// The endpoint handler over the settings and account stand-ins, loaded the way the
// plug-in loads them, on a scheduler whose clock the test moves. The vault's
// SetServiceInfo step is a recording fake; onEndpointChanged applies the endpoint to a
// storage handle, as the plug-in does for its open storage.
#include "sync/service_endpoint_handler.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/logging_configuration.h"
#include "platform/delay_load_manager.h"
#include "platform/path_helpers.h"
#include "platform/velda_settings.h"
#include "product/qn_orb_velda_32.h"
#include "standin/velda/test_seams.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_test_key.h"
#include "tests/support/endpoint_test_support.h"
#include "tests/support/manual_clock_scheduler.h"

namespace {

using Qn::Varn::ServiceEndpointHandler;
using TestSupport::AppliedEndpoint;
using TestSupport::ServiceInfoRecorder;
using Pairs = ServiceEndpointHandler::Pairs;

constexpr QnVarnStorageHandle kStorage = 42;
// This and the next two are task names, by which the tests find the handler's calls in the
// scheduler's record.
constexpr char kGetServiceInfo[] = "GetServiceInfo";
constexpr char kSubscribeAccount[] = "SubscribeForAccountChanges";
constexpr char kSubscribeFlag[] = "SubscribeForTaveFlagChanges";
constexpr wchar_t kFlagKey[] = L"status.windows.varn.sync.activated";
constexpr wchar_t kBaseUrlKey[] = L"common.varn.varn_base_url";
constexpr wchar_t kAuthLibrary[] = L"qn_orb_client_auth_32.dll";
constexpr wchar_t kVeldaLibrary[] = L"qn_orb_velda_32.dll";

int32_t AuthCounter(const char* name) { return TestSupport::StandinCounter(kAuthLibrary, name); }
int32_t VeldaCounter(const char* name) { return TestSupport::StandinCounter(kVeldaLibrary, name); }

// Lays the strings out as REG_MULTI_SZ data: each one ends in a null character and one more null
// ends the list. {L"a=b"} gives five characters, 10 bytes; an empty list gives the single closing
// null, 2 bytes.
std::vector<uint8_t> MultiString(const std::vector<std::wstring>& strings) {
  std::wstring joined;
  for (const auto& s : strings) joined += s + L'\0';
  joined += L'\0';
  const auto* bytes = reinterpret_cast<const uint8_t*>(joined.data());
  return std::vector<uint8_t>(bytes, bytes + joined.size() * sizeof(wchar_t));
}

// The stand-ins' stores and library locations of one namespace, a handler over them
// and the plug-in's side of it.
class HandlerFixture : public ::testing::Test {
 protected:
  explicit HandlerFixture(std::wstring namespaceName)
      : namespace_(std::move(namespaceName)),
        velda_(HKEY_CURRENT_USER, L"Software\\Quillon\\OrbVeldaStandin\\" + namespace_),
        auth_(HKEY_CURRENT_USER, L"Software\\Quillon\\OrbClientAuthStandin\\" + namespace_),
        veldaLocation_(HKEY_LOCAL_MACHINE, Qn::DelayLoadKeyPath(namespace_), kVeldaLibrary,
                       Qn::JoinPath(ExeDirectory(), kVeldaLibrary)),
        authLocation_(HKEY_LOCAL_MACHINE, Qn::DelayLoadKeyPath(namespace_), kAuthLibrary,
                      Qn::JoinPath(ExeDirectory(), kAuthLibrary)) {}

  // Loading the settings library here also makes its counters readable before a handler exists;
  // StandinCounter gives -999 for a library that is not loaded.
  void SetUp() override {
    // The plug-in loads the settings library at start-up, before the handler exists.
    Qn::DelayLoadResult result{};
    ASSERT_EQ(Qn::CallDelayLoadInitializer(namespace_.c_str(), &OrbVelda_DelayLoadInitialize,
                                           &result),
              0)
        << result.dllName;
    // The recorder is static and shared by the whole process, so calls left by an earlier test are
    // dropped here.
    ServiceInfoRecorder::Take();
  }

  void TearDown() override { ServiceInfoRecorder::Take(); }

  // The callback uses handler_, which is set only once the constructor has returned. It therefore
  // relies on the refresh running as a scheduled task, which waits for RunDue or Advance, and not
  // inside the constructor.
  void MakeHandler() {
    handler_ = std::make_unique<ServiceEndpointHandler>(
        namespace_, scheduler_,
        [this] {
          ++endpointChanged_;
          handler_->ApplyServiceInfo(kStorage);
        },
        &ServiceInfoRecorder::RecordServiceInfo);
    handler_->SetAvailabilityCallback(&TestSupport::AvailabilityRecorder::OnAvailability,
                                      &availability_);
  }

  // Replaces the whole account record. The pairs are "name=value" strings, and an empty list is
  // written as an empty multi-string, so no pairs of an earlier record remain.
  void SetAccountRecord(const std::wstring& url, const std::vector<std::wstring>& first,
                        const std::vector<std::wstring>& second) const {
    auth_.SetString(L"", L"BaseUrl", url);
    const auto firstData = MultiString(first);
    const auto secondData = MultiString(second);
    auth_.SetRaw(L"", L"FirstPairs", REG_MULTI_SZ, firstData.data(),
                 static_cast<DWORD>(firstData.size()));
    auth_.SetRaw(L"", L"SecondPairs", REG_MULTI_SZ, secondData.data(),
                 static_cast<DWORD>(secondData.size()));
  }
  void SetNumber(const ScopedTestKey& store, const wchar_t* name, DWORD value) const {
    store.SetRaw(L"", name, REG_DWORD, &value, sizeof(value));
  }
  void DeleteValue(const ScopedTestKey& store, const wchar_t* name) const {
    HKEY key = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, store.path().c_str(), 0, KEY_SET_VALUE, &key);
    RegDeleteValueW(key, name);
    RegCloseKey(key);
  }
  // Counts the Schedule calls made so far, including those whose task has already run, so a test
  // compares it with a count taken earlier.
  size_t SchedulesOf(const char* name) const { return scheduler_->DelaysOf(name).size(); }
  // Takes the recorded calls and returns the last. The record is empty afterwards, so a second
  // call gives nullopt unless the endpoint was applied again in between.
  std::optional<AppliedEndpoint> LastApplied() {
    auto calls = ServiceInfoRecorder::Take();
    if (calls.empty()) return std::nullopt;
    return calls.back();
  }

  const std::wstring namespace_;
  ScopedTestKey velda_;
  ScopedTestKey auth_;
  ScopedRegistryValue veldaLocation_;
  ScopedRegistryValue authLocation_;
  std::shared_ptr<TestSupport::ManualClockScheduler> scheduler_ =
      std::make_shared<TestSupport::ManualClockScheduler>();
  int endpointChanged_ = 0;
  TestSupport::AvailabilityRecorder availability_;
  std::unique_ptr<ServiceEndpointHandler> handler_;  // goes before the stores
};

// A namespace of the test's own; its HKLM key is removed with everything below it.
class EndpointHandler : public HandlerFixture {
 protected:
  // Delegates so that one generated name reaches the base, the log and the root key; each call of
  // UniqueName would give a different one.
  EndpointHandler() : EndpointHandler(UniqueName(L"varn_sync")) {}
  explicit EndpointHandler(const std::wstring& name)
      : HandlerFixture(name), log_(name), root_(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + name) {
    log_.Open(4);
  }
  // Members of this class are destroyed before those of the base, so without the reset the log
  // capture and the root key would go while the handler still exists.
  ~EndpointHandler() override { handler_.reset(); }

  TestSupport::LogCapture log_;
  ScopedTestKey root_;
};

// What the handler must make of the record the tests write: UTF-16 text becomes UTF-8 (U+00E4 is
// the bytes C3 A4), and a pair is split at its first equals sign, so "scope=a=b" is the name
// "scope" with the value "a=b".
const AppliedEndpoint kAccountEndpoint{
    kStorage, "https://sync.example/v1", {{"client", "varn\xC3\xA4"}}, {{"scope", "a=b"}}};

// Follows one endpoint from the account record to the storage, then repeats the refresh and tears
// the handler down. The counters belong to the process, so subscriptions and handles are compared
// with values taken at the start and not with zero.
TEST_F(EndpointHandler, AccountEndpointReachesTheStorageAndAvailabilityIsReportedOnce) {
  SetAccountRecord(L"https://sync.example/v1", {L"client=varn\u00E4"}, {L"scope=a=b"});
  const int32_t settingsHandles = VeldaCounter("OrbVeldaStandin_OpenHandles");
  MakeHandler();  // loads the account library, calls nothing else of it yet
  // Taken between construction and the first run: the account library is loaded by now, but the
  // subscription task has not run, so the baseline does not include this handler's own
  // subscription.
  const int32_t subscriptions = AuthCounter("OrbClientAuthStandin_Subscriptions");
  const int32_t accountHandles = AuthCounter("OrbClientAuthStandin_OpenHandles");
  const auto queued = scheduler_->Calls();
  // Both subscriptions are queued ahead of the first refresh, all three with no delay.
  ASSERT_EQ(queued.size(), 3u);
  EXPECT_EQ(queued[0].name, kSubscribeAccount);
  EXPECT_EQ(queued[1].name, kSubscribeFlag);
  EXPECT_EQ(queued[2].name, kGetServiceInfo);
  for (const auto& call : queued) EXPECT_EQ(call.delay, 0) << call.name;

  scheduler_->RunDue();
  EXPECT_EQ(AuthCounter("OrbClientAuthStandin_Subscriptions"), subscriptions + 1);
  char application[64] = {};
  {
    using NameFn = uint32_t (*)(char*, uint32_t);
    auto fn = reinterpret_cast<NameFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(kAuthLibrary), "OrbClientAuthStandin_LastApplicationName")));
    ASSERT_NE(fn, nullptr);
    fn(application, sizeof(application));
  }
  EXPECT_STREQ(application, "QnVarnApiPlugin");
  EXPECT_TRUE(handler_->syncAvailable());
  EXPECT_EQ(endpointChanged_, 1);
  EXPECT_EQ(LastApplied(), kAccountEndpoint);
  ASSERT_EQ(availability_.calls.size(), 1u);
  // The callback gets back the user data pointer given to SetAvailabilityCallback, here the
  // recorder itself.
  EXPECT_EQ(availability_.calls[0], std::make_tuple(static_cast<void*>(&availability_), 2, 0));
  EXPECT_EQ(AuthCounter("OrbClientAuthStandin_OutstandingRecords"), 0) << "record given back";

  // The same refresh again: the storage gets the endpoint again, the clients hear nothing.
  handler_->ScheduleGetServiceInfo(0);
  scheduler_->RunDue();
  EXPECT_EQ(endpointChanged_, 2);
  EXPECT_EQ(LastApplied(), kAccountEndpoint);
  // The endpoint is passed on at each successful refresh, but the callback is for a change of
  // availability, and the second refresh found the same state.
  EXPECT_EQ(availability_.calls.size(), 1u);

  // Teardown leaves no subscription, handle or task behind.
  handler_.reset();
  // Equal to the baseline again: the handler's one subscription is gone once it is destroyed.
  EXPECT_EQ(AuthCounter("OrbClientAuthStandin_Subscriptions"), subscriptions);
  EXPECT_EQ(AuthCounter("OrbClientAuthStandin_OpenHandles"), accountHandles);
  EXPECT_EQ(VeldaCounter("OrbVeldaStandin_OpenHandles"), settingsHandles);
  for (const char* name : {kGetServiceInfo, kSubscribeAccount, kSubscribeFlag}) {
    EXPECT_FALSE(scheduler_->IsPending(name)) << name;
  }
  EXPECT_TRUE(log_.Lines().empty());
}

// A flag that is present and false decides by itself: neither the URL in the settings nor the
// account record is used. The refresh still counts as done, so the storage receives an empty
// endpoint. Availability was false from the start and stays false, hence no callback.
TEST_F(EndpointHandler, FlagPresentAndFalseEmptiesTheUrlWithoutAskingTheAccount) {
  SetAccountRecord(L"https://sync.example/v1", {L"client=x"}, {});
  SetNumber(velda_, kFlagKey, 0);
  velda_.SetString(L"", kBaseUrlKey, L"https://tave.example");
  const int32_t accountCalls = AuthCounter("OrbClientAuthStandin_ServiceInfoCalls");
  MakeHandler();
  scheduler_->RunDue();
  EXPECT_FALSE(handler_->syncAvailable());
  EXPECT_EQ(endpointChanged_, 1);
  EXPECT_EQ(LastApplied(), (AppliedEndpoint{kStorage, "", {}, {}}));
  EXPECT_TRUE(availability_.calls.empty());
  EXPECT_EQ(AuthCounter("OrbClientAuthStandin_ServiceInfoCalls"), accountCalls);
}

// The URL and the pairs have separate sources here. The first refresh takes both from the account;
// once the flag is true, the URL comes from the settings while the pairs read earlier stay.
TEST_F(EndpointHandler, FlagTrueTakesTheUrlFromSettingsAndKeepsThePairs) {
  SetAccountRecord(L"https://sync.example/v1", {L"client=varn\u00E4"}, {L"scope=a=b"});
  MakeHandler();
  scheduler_->RunDue();
  ASSERT_EQ(LastApplied(), kAccountEndpoint);

  // Agrees with syncAvailable: the notification schedules nothing; a refresh reads it.
  velda_.SetString(L"", kBaseUrlKey, L"https://tave.example");
  // Written after the URL, so that whoever sees the flag as true finds the URL in place as well.
  SetNumber(velda_, kFlagKey, 1);
  handler_->ScheduleGetServiceInfo(0);
  scheduler_->RunDue();
  EXPECT_EQ(LastApplied(), (AppliedEndpoint{kStorage, "https://tave.example",
                                            kAccountEndpoint.first, kAccountEndpoint.second}));
  EXPECT_TRUE(handler_->syncAvailable());
  EXPECT_EQ(availability_.calls.size(), 1u);

  // Turned off in the settings: the change notification (from the library's thread)
  // triggers the refresh that empties the URL, and the clients are told.
  const size_t before = SchedulesOf(kGetServiceInfo);
  SetNumber(velda_, kFlagKey, 0);
  // Without this wait RunDue could find nothing due and return before the notification has
  // arrived.
  ASSERT_TRUE(scheduler_->WaitForSchedules(kGetServiceInfo, before + 1));
  scheduler_->RunDue();
  EXPECT_FALSE(handler_->syncAvailable());
  // Only the URL is emptied. The pairs stay, unlike after the account errors that clear the
  // endpoint.
  EXPECT_EQ(LastApplied(), (AppliedEndpoint{kStorage, "", kAccountEndpoint.first,
                                            kAccountEndpoint.second}));
  EXPECT_EQ(availability_.calls.size(), 2u);
}

// A failed refresh schedules its successor ten seconds later. The runs come at 0, 10 and 20
// seconds of the test's clock, each with one log line, and the fourth is left pending for 30.
TEST_F(EndpointHandler, ErrorFiveRetriesEveryTenSecondsWithOneLineEach) {
  SetAccountRecord(L"https://sync.example/v1", {}, {});
  SetNumber(auth_, L"Error", 5);
  MakeHandler();
  const std::string line =
      "*E: Qn::Varn::ServiceEndpointHandler::GetServiceInfo: OrbClientAuth_GetApiServiceInfo "
      "failed with OrbClientAuthError: 5";
  scheduler_->RunDue();
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{line});
  // The clock stands at 9 seconds and the retry is due at 10, so nothing runs.
  scheduler_->Advance(9);
  EXPECT_EQ(log_.Lines().size(), 1u) << "not before ten seconds";
  scheduler_->Advance(1);
  scheduler_->Advance(10);
  EXPECT_EQ(log_.Lines(), std::vector<std::string>(3, line));
  // Four calls for three runs: the first refresh and one retry after each failure.
  EXPECT_EQ(scheduler_->DelaysOf(kGetServiceInfo), (std::vector<int64_t>{0, 10, 10, 10}));
  std::vector<TestSupport::ManualClockScheduler::Call> retries;
  for (const auto& call : scheduler_->Calls()) {
    // Leaves out the first refresh, which has no delay. The remaining calls are due at 10, 20 and
    // 30 seconds.
    if (call.name == kGetServiceInfo && call.delay != 0) retries.push_back(call);
  }
  ASSERT_EQ(retries.size(), 3u);
  // Exact equality is possible because the clock stands still between the calls of Advance.
  EXPECT_EQ(retries[1].due - retries[0].due, std::chrono::seconds(10));
  EXPECT_EQ(retries[2].due - retries[1].due, std::chrono::seconds(10));
  EXPECT_TRUE(scheduler_->IsPending(kGetServiceInfo)) << "one retry pending, no more";
  EXPECT_EQ(endpointChanged_, 0);
  EXPECT_FALSE(handler_->syncAvailable());
}

// An account error after a known endpoint: what is retried, cleared or kept.
struct AccountErrorCase {
  DWORD error;
  // Expected delay of the next refresh; nullopt when none may be scheduled.
  std::optional<int64_t> retrySeconds;
  // True when the error must empty the URL and the pairs, false when the known endpoint must stay
  // in use.
  bool clears;
};

class AccountErrors : public EndpointHandler,
                      public ::testing::WithParamInterface<AccountErrorCase> {};

// Starts from a working endpoint so that "kept" and "cleared" can be told apart; from an empty one
// both would look alike.
TEST_P(AccountErrors, AfterAKnownEndpoint) {
  const AccountErrorCase c = GetParam();
  SetAccountRecord(L"https://sync.example/v1", {L"client=varn\u00E4"}, {L"scope=a=b"});
  MakeHandler();
  scheduler_->RunDue();
  ASSERT_TRUE(handler_->syncAvailable());
  // Drops the first application, so that a nullopt from LastApplied below proves that the error
  // applied nothing.
  ServiceInfoRecorder::Take();

  // The account library notifies the change of its state from its own thread.
  SetNumber(auth_, L"Error", c.error);
  // The second call is the one caused by the notification; the first was made when the handler was
  // created.
  ASSERT_TRUE(scheduler_->WaitForSchedules(kGetServiceInfo, 2));
  scheduler_->RunDue();

  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{"*E: Qn::Varn::ServiceEndpointHandler::GetServiceInfo: "
                                     "OrbClientAuth_GetApiServiceInfo failed with "
                                     "OrbClientAuthError: " +
                                     std::to_string(c.error)});
  const auto delays = scheduler_->DelaysOf(kGetServiceInfo);
  if (c.retrySeconds) {
    // With a retry the delays are 0, 0 and then the retry, for example 0, 0, 3600 for error 3.
    // Without one the list stops at the two zeros.
    EXPECT_EQ(delays.back(), *c.retrySeconds);
    EXPECT_TRUE(scheduler_->IsPending(kGetServiceInfo));
  } else {
    EXPECT_EQ(delays.size(), 2u) << "no retry";
    EXPECT_FALSE(scheduler_->IsPending(kGetServiceInfo));
  }
  if (c.clears) {
    // Clearing counts as a change of the endpoint: the storage is told with empty values, and the
    // clients hear that sync is no longer available.
    EXPECT_EQ(endpointChanged_, 2);
    EXPECT_EQ(LastApplied(), (AppliedEndpoint{kStorage, "", {}, {}}));
    EXPECT_FALSE(handler_->syncAvailable());
    EXPECT_EQ(availability_.calls.size(), 2u);
  } else {
    EXPECT_EQ(endpointChanged_, 1) << "endpoint untouched";
    EXPECT_EQ(LastApplied(), std::nullopt);
    EXPECT_TRUE(handler_->syncAvailable());
    EXPECT_EQ(availability_.calls.size(), 1u);
    // The handler passed nothing on by itself, so the test asks for the endpoint, which shows that
    // the URL and both lists of pairs survived the error.
    handler_->ApplyServiceInfo(kStorage);
    EXPECT_EQ(LastApplied(), kAccountEndpoint);
  }
}

// The four reactions: 3, 4 and 10 retry after an hour and keep the endpoint; 5 does the same after
// ten seconds; 6 and 9 clear it and do not retry; 7 keeps it and does not retry.
INSTANTIATE_TEST_SUITE_P(Reactions, AccountErrors,
                         ::testing::Values(AccountErrorCase{3, 3600, false},
                                           AccountErrorCase{4, 3600, false},
                                           AccountErrorCase{10, 3600, false},
                                           AccountErrorCase{5, 10, false},
                                           AccountErrorCase{6, std::nullopt, true},
                                           AccountErrorCase{9, std::nullopt, true},
                                           AccountErrorCase{7, std::nullopt, false}));

// Lets the account subscription fail at its first step, then at its second, then succeed. Each
// failure must lead to one more attempt five seconds later, and success must end the retries.
TEST_F(EndpointHandler, SubscriptionsRetryEveryFiveSecondsUntilTheyHold) {
  SetNumber(auth_, L"InitializeError", 4);
  const int32_t subscriptions = AuthCounter("OrbClientAuthStandin_Subscriptions");
  MakeHandler();
  scheduler_->RunDue();
  EXPECT_EQ(log_.LinesWith("SubscribeForAccountChanges"),
            std::vector<std::string>{"*E: Qn::Varn::ServiceEndpointHandler::"
                                     "SubscribeForAccountChanges: OrbClientAuth_Initialize failed: 4"});
  EXPECT_EQ(scheduler_->DelaysOf(kSubscribeAccount), (std::vector<int64_t>{0, 5}));

  DeleteValue(auth_, L"InitializeError");
  // Initialization works from here on, so the attempt at 5 seconds gets as far as subscribing and
  // fails there.
  SetNumber(auth_, L"SubscribeError", 7);
  scheduler_->Advance(5);
  EXPECT_EQ(log_.LinesWith("SubscribeNotifications").size(), 1u);
  EXPECT_EQ(scheduler_->DelaysOf(kSubscribeAccount), (std::vector<int64_t>{0, 5, 5}));

  DeleteValue(auth_, L"SubscribeError");
  // The third attempt, at 10 seconds, is the first with neither error set.
  scheduler_->Advance(5);
  EXPECT_EQ(AuthCounter("OrbClientAuthStandin_Subscriptions"), subscriptions + 1);
  EXPECT_FALSE(scheduler_->IsPending(kSubscribeAccount));
  // The two subscriptions are retried separately: the failures of the account one caused no
  // further attempt for the flag.
  EXPECT_EQ(scheduler_->DelaysOf(kSubscribeFlag), (std::vector<int64_t>{0})) << "held at once";
}

// A task of the handler that ran after the handler was gone would use freed memory:
// teardown cancels every one still queued, the first ones of construction and the
// retries alike, so that nothing of the handler runs later however far the clock moves.
TEST_F(EndpointHandler, TeardownCancelsEveryQueuedTaskOfTheHandler) {
  struct Case {
    const char* name;
    DWORD initializeError;  // 0: the account library initialises
    DWORD serviceInfoError;
    bool runFirst;  // run the first tasks before teardown, leaving their retries queued
  };
  const Case cases[] = {
      {"the first tasks of construction", 0, 0, false},
      {"the retries of a failed subscription and refresh", 4, 5, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.initializeError != 0) SetNumber(auth_, L"InitializeError", c.initializeError);
    if (c.serviceInfoError != 0) SetNumber(auth_, L"Error", c.serviceInfoError);
    MakeHandler();
    if (c.runFirst) {
      scheduler_->RunDue();
      ASSERT_TRUE(scheduler_->IsPending(kSubscribeAccount));
      ASSERT_TRUE(scheduler_->IsPending(kGetServiceInfo));
    } else {
      for (const char* name : {kGetServiceInfo, kSubscribeAccount, kSubscribeFlag}) {
        ASSERT_TRUE(scheduler_->IsPending(name)) << name;
      }
    }
    const int changed = endpointChanged_;
    const size_t lines = log_.Lines().size();
    ServiceInfoRecorder::Take();

    handler_.reset();

    for (const char* name : {kGetServiceInfo, kSubscribeAccount, kSubscribeFlag}) {
      EXPECT_FALSE(scheduler_->IsPending(name)) << name;
    }
    if (HasFailure()) return;  // running a task left behind would use the freed handler
    scheduler_->Advance(2 * 3600);
    EXPECT_EQ(endpointChanged_, changed);
    EXPECT_EQ(ServiceInfoRecorder::Take().size(), 0u);
    EXPECT_EQ(log_.Lines().size(), lines);
    DeleteValue(auth_, L"InitializeError");
    DeleteValue(auth_, L"Error");
  }
}

void __stdcall IgnoreChange(const wchar_t*, int32_t, const void*, void*) {}

// Teardown ends the flag subscription itself before the settings handle closes: a
// settings library may still call a subscription that outlives what its owner meant (a
// handle shared or closed later), and that call would reach the freed handler. The
// stand-in ends subscriptions with their handle, so its seam counts those left at close.
TEST_F(EndpointHandler, TeardownUnsubscribesTheFlagBeforeTheSettingsClose) {
  const std::optional<int32_t> before = OrbVeldaStandinSubscriptionsLiveAtClose();
  ASSERT_TRUE(before.has_value());
  {
    const auto left = OrbVelda::OpenSettings(namespace_, L"", L"EndpointTest", 0);
    ASSERT_NE(left->handle, nullptr);
    ASSERT_EQ(OrbVelda_Subscribe(left->handle, kFlagKey, &IgnoreChange, nullptr),
              OrbVeldaError_Success);
  }
  ASSERT_EQ(OrbVeldaStandinSubscriptionsLiveAtClose(), *before + 1)
      << "the seam sees a subscription left at close";

  MakeHandler();
  scheduler_->RunDue();
  ASSERT_EQ(scheduler_->DelaysOf(kSubscribeFlag), (std::vector<int64_t>{0})) << "subscribed";
  const int32_t handles = VeldaCounter("OrbVeldaStandin_OpenHandles");
  handler_.reset();
  EXPECT_EQ(VeldaCounter("OrbVeldaStandin_OpenHandles"), handles - 1) << "its handle closed";
  EXPECT_EQ(OrbVeldaStandinSubscriptionsLiveAtClose(), *before + 1);
}

// Calls the callback directly on the test's thread, so the count can be read straight after each
// call without waiting. A refresh is expected only for the exact key, the Boolean type and a value
// that differs from syncAvailable.
TEST_F(EndpointHandler, FlagChangeSchedulesARefreshOnlyForItsOwnKeyAndANewValue) {
  MakeHandler();
  scheduler_->RunDue();
  // The table depends on this: while sync is unavailable, 1 is the new value and 0 is the known
  // one.
  ASSERT_FALSE(handler_->syncAvailable());
  struct Case {
    const wchar_t* key;
    int32_t type;
    uint8_t value;
    size_t refreshes;
  };
  // Besides the two values, the cases try a key that differs only in case, a key that merely
  // begins with the right one, and two other value types.
  const Case cases[] = {
      {kFlagKey, OrbVeldaValueType_Boolean, 1, 1},
      {kFlagKey, OrbVeldaValueType_Boolean, 0, 0},  // equals syncAvailable
      {L"Status.Windows.Varn.Sync.Activated", OrbVeldaValueType_Boolean, 1, 0},
      {L"status.windows.varn.sync.activated.x", OrbVeldaValueType_Boolean, 1, 0},
      {kFlagKey, OrbVeldaValueType_Text, 1, 0},
      {kFlagKey, 0, 1, 0},
  };
  // The scheduled refresh is not run inside the loop, so syncAvailable stays false and the cases
  // do not affect each other.
  for (const Case& c : cases) {
    const size_t before = SchedulesOf(kGetServiceInfo);
    ServiceEndpointHandler::OnTaveFlagChanged(c.key, c.type, &c.value, handler_.get());
    EXPECT_EQ(SchedulesOf(kGetServiceInfo) - before, c.refreshes)
        << static_cast<int>(c.value) << " type " << c.type;
  }
}

// Bit 0x20 decides alone: 0x21 has it beside another bit and schedules a refresh, while 0xDF has
// all the other bits of the low byte and schedules none.
TEST_F(EndpointHandler, AccountNotificationSchedulesARefreshForBit0x20) {
  MakeHandler();
  scheduler_->RunDue();
  for (const auto& [flags, refreshes] :
       std::vector<std::pair<uint32_t, size_t>>{{0x21, 1}, {0x20, 1}, {0x01, 0}, {0, 0}, {0xDF, 0}}) {
    // Counts calls and not pending tasks: 0x21 and 0x20 each add a call although no refresh is run
    // between them.
    const size_t before = SchedulesOf(kGetServiceInfo);
    ServiceEndpointHandler::OnAccountNotification(0, flags, 0, handler_.get());
    EXPECT_EQ(SchedulesOf(kGetServiceInfo) - before, refreshes) << std::hex << flags;
  }

  // The same through the library's own thread.
  const int32_t sent = AuthCounter("OrbClientAuthStandin_NotificationsSent");
  const size_t before = SchedulesOf(kGetServiceInfo);
  SetNumber(auth_, L"Notify", 0x01);
  for (int i = 0; i < 2000 && AuthCounter("OrbClientAuthStandin_NotificationsSent") == sent; ++i) {
    Sleep(10);
  }
  ASSERT_EQ(AuthCounter("OrbClientAuthStandin_NotificationsSent"), sent + 1);
  EXPECT_EQ(SchedulesOf(kGetServiceInfo), before);
  // Now with bit 0x20 set, so this time the refresh itself can be waited for.
  SetNumber(auth_, L"Notify", 0x21);
  ASSERT_TRUE(scheduler_->WaitForSchedules(kGetServiceInfo, before + 1));
  EXPECT_EQ(scheduler_->DelaysOf(kGetServiceInfo).back(), 0);
}

// A namespace the settings and account stand-ins both refuse: every open fails, each
// failure is logged under its own function and the subscriptions retry.
// The keys and the log folder of the namespace's first part; removed after everything of
// the namespace itself (a base class goes last).
class ParentCleanup {
 protected:
  explicit ParentCleanup(std::wstring parent) : parent_(std::move(parent)) {}
  // Each ScopedTestKey here exists only to be destroyed at once, which removes the key it names.
  ~ParentCleanup() {
    for (const std::wstring& path :
         {L"Software\\Quillon\\OrbVeldaStandin\\" + parent_,
          L"Software\\Quillon\\OrbClientAuthStandin\\" + parent_}) {
      ScopedTestKey remove(HKEY_CURRENT_USER, path);
    }
    ScopedTestKey remove(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + parent_);
    // RemoveDirectoryW removes a folder only when it is empty, so this has to come after the log
    // capture of the namespace below has cleaned up.
    RemoveDirectoryW(
        (QnOrbLogging::GetLogRootFolder(QnOrbLogging::ProcessKind::kElevated) + L"\\Quillon\\RB\\" + parent_).c_str());
  }
  const std::wstring parent_;
};

class RefusedNamespace : private ParentCleanup, public EndpointHandler {
 protected:
  // The name is generated once and given to both bases, so the cleanup covers the very parent
  // under which the handler's namespace lies. ParentCleanup is the first base, hence built first
  // and destroyed last.
  explicit RefusedNamespace(std::wstring parent = UniqueName(L"varn_sync"))
      : ParentCleanup(parent), EndpointHandler(parent + L"\\refused") {}
};

// Failures in all three tasks must not stop the others. The expected lines also fix the order: the
// account subscription, the flag subscription, then the settings the refresh tries to read.
TEST_F(RefusedNamespace, EveryFailureIsLoggedUnderItsFunctionAndSubscriptionsRetry) {
  MakeHandler();
  scheduler_->RunDue();
  EXPECT_EQ(log_.Lines(),
            (std::vector<std::string>{
                "*E: Qn::Varn::ServiceEndpointHandler::SubscribeForAccountChanges: "
                "OrbClientAuth_Initialize failed: 1",
                "*E: Qn::Varn::ServiceEndpointHandler::SubscribeForTaveFlagChanges: "
                "Failed to open Velda handle: Invalid argument",
                "*E: Qn::Varn::ServiceEndpointHandler::IsTaveSyncMode: "
                "Velda failed to get Tave bool value with an error: Invalid argument",
                "*E: Qn::Varn::ServiceEndpointHandler::GetTaveVeldaBool: "
                "Velda failed to get Tave bool value with an error: Invalid argument",
                "*E: Qn::Varn::ServiceEndpointHandler::GetVeldaString: "
                "Failed to open Velda handle: Invalid argument",
            }));
  // Each subscription has its first attempt and one retry, due in five seconds and not run here.
  EXPECT_EQ(scheduler_->DelaysOf(kSubscribeAccount), (std::vector<int64_t>{0, 5}));
  EXPECT_EQ(scheduler_->DelaysOf(kSubscribeFlag), (std::vector<int64_t>{0, 5}));
  EXPECT_FALSE(handler_->syncAvailable());
  // The refresh finishes in spite of the failed reads and still reports an endpoint.
  EXPECT_EQ(endpointChanged_, 1);
}

// Removes HKLM "SOFTWARE\Quillon\RB\tarn" at the end when it did not exist before (as a
// base class it looks before the fixture registers the libraries there).
class TarnRootCleanup {
 protected:
  // The key is put under a ScopedTestKey only when it cannot be opened, so a key that was there
  // before the test is left in place.
  TarnRootCleanup() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTarnRoot, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
    } else {
      madeRoot_.emplace(HKEY_LOCAL_MACHINE, kTarnRoot);
    }
  }
  static constexpr wchar_t kTarnRoot[] = L"SOFTWARE\\Quillon\\RB\\tarn";
  // Empty when the key existed already; otherwise its destructor removes the key, after the
  // fixture has withdrawn its library locations.
  std::optional<ScopedTestKey> madeRoot_;
};

// Namespace "tarn": the URL always comes from the settings, never from the account.
class TarnNamespace : private TarnRootCleanup,
                      public HandlerFixture,
                      public ::testing::WithParamInterface<const wchar_t*> {
 protected:
  // Uses the fixed name, since the handler's choice of source depends on it, and derives from
  // HandlerFixture directly because EndpointHandler would remove the namespace's root key whether
  // or not it was there before.
  TarnNamespace() : HandlerFixture(L"tarn") {}
  ~TarnNamespace() override { handler_.reset(); }
};

// The account record is filled with a URL and pairs that must not turn up: the storage gets the
// settings URL with both lists empty, and the count of account calls does not move.
TEST_P(TarnNamespace, TakesTheUrlFromTheSettings) {
  const std::wstring url = GetParam();
  SetAccountRecord(L"https://account.example", {L"a=b"}, {L"c=d"});
  velda_.SetString(L"", kBaseUrlKey, url);
  const int32_t accountCalls = AuthCounter("OrbClientAuthStandin_ServiceInfoCalls");
  MakeHandler();
  scheduler_->RunDue();
  EXPECT_EQ(AuthCounter("OrbClientAuthStandin_ServiceInfoCalls"), accountCalls);
  EXPECT_EQ(handler_->syncAvailable(), !url.empty());
  EXPECT_EQ(endpointChanged_, 1);
  // Copying character by character is enough to narrow the URL, because the parameters are plain
  // ASCII.
  EXPECT_EQ(LastApplied(), (AppliedEndpoint{kStorage, std::string(url.begin(), url.end()), {}, {}}));
  // An empty URL leaves sync unavailable, as it was at the start, so there is no change to report.
  EXPECT_EQ(availability_.calls.size(), url.empty() ? 0u : 1u);
  EXPECT_EQ(VeldaCounter("OrbVeldaStandin_OutstandingStrings"), 0) << "text given back";
}

// One case without a URL and one with, for the two outcomes of syncAvailable.
INSTANTIATE_TEST_SUITE_P(Urls, TarnNamespace,
                         ::testing::Values(L"", L"https://tarn.example/sync"));

}  // namespace
