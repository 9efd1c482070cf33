// Synchronisation through the real IPC path with the vault and account stand-ins: the
// sync-code operations and their completions (long and short form, refused calls,
// terminated tasks, a null code, a session that ends before its completion), and sync
// availability, told to every session as event 2 once the account record appears or
// goes, with the endpoint pushed into the open storage.
//
// The vault library runs every completion on one thread, in order. A test that needs a
// completion to wait holds that thread with a sync-code call of its own whose callback
// blocks (VaultThreadGate), so nothing here depends on how long the library takes.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>

#include "service/ipc_ids.h"
#include "service/vault_text.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/scoped_vault_failure_key.h"

namespace {

using namespace Qn::Varn;
using nlohmann::json;

constexpr char kPassword[] = "correct horse";
constexpr QnVarnResult kVaultAcceptedLater = 14;
constexpr uint32_t kBadArgumentStatus = 12;  // vault 8
constexpr uint32_t kWrongSyncCodeStatus = 16;  // vault 11
constexpr uint32_t kUnknownHandleStatus = 17;  // vault 6
constexpr uint32_t kNoEndpointStatus = 15;     // vault 10
constexpr DWORD kVaultBadArgument = 8;
constexpr DWORD kWaitLimitMs = 20000;

// True once `done` holds, checked until `timeoutMs` has passed.
bool WaitUntil(const std::function<bool()>& done, DWORD timeoutMs = kWaitLimitMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  while (!done()) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(10);
  }
  return true;
}

// The endpoint the vault stand-in last received for `handle`, null when it has none.
json StandinServiceInfo(QnVarnStorageHandle handle) {
  using GetServiceInfoFn = QnVarnResult (*)(QnVarnStorageHandle, char**);
  const auto getServiceInfo = reinterpret_cast<GetServiceInfoFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"qn_varnlib_32.dll"), "QnVarnStandin_GetServiceInfo")));
  VaultText info;
  if (getServiceInfo == nullptr || getServiceInfo(handle, info.put()) != 0) return json();
  return json::parse(info.view());
}

// Holds the vault library's callback thread: its own sync-code completion blocks there
// until Release, so the completions queued after it wait, in order.
class VaultThreadGate {
 public:
  explicit VaultThreadGate(QnVarnStorageHandle handle)
      : accepted_(QnVarn_GetSyncCode(handle, &OnReady, this) == kVaultAcceptedLater) {}
  ~VaultThreadGate() {
    Release();
    std::unique_lock lock(mutex_);
    if (accepted_) changed_.wait(lock, [this] { return left_; });
  }
  VaultThreadGate(const VaultThreadGate&) = delete;
  VaultThreadGate& operator=(const VaultThreadGate&) = delete;

  // True once the library's thread is held.
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return accepted_ && changed_.wait_for(lock, std::chrono::milliseconds(kWaitLimitMs),
                                          [this] { return entered_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static void __stdcall OnReady(void* context, const char*, int32_t, QnVarnResult) {
    auto* self = static_cast<VaultThreadGate*>(context);
    std::unique_lock lock(self->mutex_);
    self->entered_ = true;
    self->changed_.notify_all();
    self->changed_.wait(lock, [self] { return self->released_; });
    self->left_ = true;
    self->changed_.notify_all();
  }

  const bool accepted_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  bool left_ = false;
};

class PluginSync : public PluginFixture {
 protected:
  PluginSync() : failureKey_(L"SyncFailures") {}
  ~PluginSync() override { StopPlugin(); }

  void SetUp() override {
    StartPlugin();
    a_ = NewClient(L"SyncA");
    ASSERT_TRUE(a_->CreateSession("a"));
    ASSERT_EQ(a_->Request(Ipc::RequestId::kCreateStorage,
                          {{"1", "a"}, {"2", 1000}, {"3", a_->Encode(kPassword)}}),
              0u);
  }

  uint32_t GetSyncCode(TestSupport::PluginClient& client, uint32_t taskId) {
    return client.Request(Ipc::RequestId::kGetSyncCode, {{"1", client.sessionId()}, {"2", taskId}});
  }
  uint32_t EnterSyncCode(TestSupport::PluginClient& client, uint32_t taskId,
                         const std::string& code) {
    return client.Request(Ipc::RequestId::kEnterSyncCode,
                          {{"1", client.sessionId()}, {"2", taskId}, {"3", client.Encode(code)}});
  }
  uint32_t Terminate(TestSupport::PluginClient& client, uint32_t taskId) {
    return client.Request(Ipc::RequestId::kTerminateTask,
                          {{"1", client.sessionId()}, {"2", taskId}});
  }
  // True once the session's task table is empty (a completion empties it after sending).
  bool WaitForNoTasks(const std::string& sessionId) {
    const auto session = plugin_->FindSession(sessionId);
    return session && WaitUntil([&] { return session->Tasks().empty(); });
  }
  void SetFailure(const wchar_t* function, DWORD code) { failureKey_.Set(function, code); }
  std::vector<json> Completions() const { return a_->Messages(Ipc::MessageId::kAsyncCompletion); }

  TestSupport::ScopedVaultFailureKey failureKey_;
  std::unique_ptr<TestSupport::PluginClient> a_;
};

TEST_F(PluginSync, SyncCodeComesLaterEncodedAndEnteringItCompletesShort) {
  std::string response = "untouched";
  EXPECT_EQ(a_->Request(Ipc::RequestId::kGetSyncCode, {{"1", "a"}, {"2", 7}}, &response),
            QnVarnApiError_Pending);
  EXPECT_TRUE(response.empty());
  ASSERT_TRUE(a_->WaitForMessages(Ipc::MessageId::kAsyncCompletion, 1));
  const json ready = Completions().at(0);
  ASSERT_EQ(ready.size(), 4u) << ready;
  EXPECT_EQ(ready["1"], 7);
  EXPECT_EQ(ready["3"], 1);  // the first code this storage handed out
  EXPECT_EQ(ready["4"], 0);
  const std::string code = a_->Decode(ready["2"].get<std::string>());
  EXPECT_TRUE(std::regex_match(code, std::regex("[A-Z2-7]{4}(-[A-Z2-7]{4}){3}"))) << code;
  EXPECT_NE(ready["2"].get<std::string>(), code);  // encoded in transit
  EXPECT_TRUE(WaitForNoTasks("a"));

  EXPECT_EQ(EnterSyncCode(*a_, 8, code), QnVarnApiError_Pending);
  EXPECT_EQ(EnterSyncCode(*a_, 9, "AAAA-BBBB-CCCC-DDDD"), QnVarnApiError_Pending);
  ASSERT_TRUE(a_->WaitForMessages(Ipc::MessageId::kAsyncCompletion, 3));
  EXPECT_EQ(Completions().at(1), json({{"1", 8}, {"2", 0}}));
  EXPECT_EQ(Completions().at(2), json({{"1", 9}, {"2", kWrongSyncCodeStatus}}));
  EXPECT_TRUE(WaitForNoTasks("a"));
  // Sync codes never reach the log.
  EXPECT_TRUE(log_.LinesWith(code).empty());
}

TEST_F(PluginSync, RequestsThatStartNothing) {
  // Task id 0 and an empty or undecodable code are bad requests, with nothing logged.
  const size_t lines = log_.Lines().size();
  EXPECT_EQ(GetSyncCode(*a_, 0), 3u);
  EXPECT_EQ(EnterSyncCode(*a_, 0, "AAAA-BBBB-CCCC-DDDD"), 3u);
  EXPECT_EQ(EnterSyncCode(*a_, 5, ""), 3u);
  EXPECT_EQ(a_->Request(Ipc::RequestId::kEnterSyncCode, {{"1", "a"}, {"2", 5}, {"3", "%%%"}}), 3u);
  EXPECT_EQ(log_.Lines().size(), lines);
  // Terminating task 0 or an unknown task answers 0 and changes nothing.
  EXPECT_EQ(Terminate(*a_, 0), 0u);
  EXPECT_EQ(Terminate(*a_, 42), 0u);
  EXPECT_TRUE(plugin_->FindSession("a")->Tasks().empty());

  // Without an open storage: 8, and no task.
  ASSERT_EQ(a_->Request(Ipc::RequestId::kCloseStorage, {{"1", "a"}}), 0u);
  EXPECT_EQ(GetSyncCode(*a_, 5), 8u);
  EXPECT_EQ(EnterSyncCode(*a_, 5, "AAAA-BBBB-CCCC-DDDD"), 8u);
  EXPECT_TRUE(plugin_->FindSession("a")->Tasks().empty());
}

TEST_F(PluginSync, RefusedCallRemovesTheTaskAndNoCompletionFollows) {
  struct Case {
    const wchar_t* function;
    std::function<uint32_t(uint32_t taskId)> start;
  };
  const Case cases[] = {
      {L"QnVarn_GetSyncCode", [&](uint32_t taskId) { return GetSyncCode(*a_, taskId); }},
      {L"QnVarn_EnterSyncCode",
       [&](uint32_t taskId) { return EnterSyncCode(*a_, taskId, "AAAA-BBBB-CCCC-DDDD"); }},
  };
  uint32_t taskId = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.function);
    const size_t before = Completions().size();
    SetFailure(c.function, kVaultBadArgument);
    const uint32_t refused = ++taskId;
    EXPECT_EQ(c.start(refused), kBadArgumentStatus);
    EXPECT_TRUE(plugin_->FindSession("a")->Tasks().empty());
    // The same call accepted afterwards is the only one that completes.
    SetFailure(c.function, 0);
    const uint32_t accepted = ++taskId;
    EXPECT_EQ(c.start(accepted), QnVarnApiError_Pending);
    ASSERT_TRUE(a_->WaitForMessages(Ipc::MessageId::kAsyncCompletion, before + 1));
    EXPECT_TRUE(WaitForNoTasks("a"));
    const std::vector<json> completions = Completions();
    ASSERT_EQ(completions.size(), before + 1);
    EXPECT_EQ(completions.back()["1"], accepted);
  }
}

TEST_F(PluginSync, TerminatedTaskIsNeverReportedAndItsIdServesAgain) {
  {
    VaultThreadGate gate(plugin_->storageHandle());
    ASSERT_TRUE(gate.WaitHeld());
    EXPECT_EQ(GetSyncCode(*a_, 7), QnVarnApiError_Pending);
    EXPECT_EQ(plugin_->FindSession("a")->Tasks(), (std::map<uint32_t, bool>{{7, false}}));
    EXPECT_EQ(Terminate(*a_, 7), 0u);
    EXPECT_EQ(plugin_->FindSession("a")->Tasks(), (std::map<uint32_t, bool>{{7, true}}));
  }
  // The terminated task's completion runs, sends nothing and frees the id.
  EXPECT_TRUE(WaitForNoTasks("a"));
  EXPECT_EQ(GetSyncCode(*a_, 7), QnVarnApiError_Pending);
  ASSERT_TRUE(a_->WaitForMessages(Ipc::MessageId::kAsyncCompletion, 1));
  const std::vector<json> completions = Completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0]["1"], 7);
  // Codes 1 (the gate) and 2 (the terminated task) went before this one.
  EXPECT_EQ(completions[0]["3"], 3);
}

// A second call with a task id that is still in flight would never get a completion of
// its own (the first one's removes the id): it is refused with 3 and reaches no vault
// call (the failure switch is set, so a call that was made would answer 12 instead),
// also while the pending task is terminated. Once the completion ran, the id serves again.
TEST_F(PluginSync, ATaskIdStillInFlightIsRefused) {
  {
    VaultThreadGate gate(plugin_->storageHandle());
    ASSERT_TRUE(gate.WaitHeld());
    EXPECT_EQ(GetSyncCode(*a_, 7), QnVarnApiError_Pending);
    SetFailure(L"QnVarn_GetSyncCode", kVaultBadArgument);
    SetFailure(L"QnVarn_EnterSyncCode", kVaultBadArgument);
    const std::function<uint32_t()> again[] = {
        [&] { return GetSyncCode(*a_, 7); },
        [&] { return EnterSyncCode(*a_, 7, "AAAA-BBBB-CCCC-DDDD"); },
    };
    for (const auto& request : again) EXPECT_EQ(request(), 3u);
    EXPECT_EQ(plugin_->FindSession("a")->Tasks(), (std::map<uint32_t, bool>{{7, false}}));
    EXPECT_EQ(Terminate(*a_, 7), 0u);
    for (const auto& request : again) EXPECT_EQ(request(), 3u);
    EXPECT_EQ(plugin_->FindSession("a")->Tasks(), (std::map<uint32_t, bool>{{7, true}}));
    SetFailure(L"QnVarn_GetSyncCode", 0);
    SetFailure(L"QnVarn_EnterSyncCode", 0);
  }
  EXPECT_TRUE(WaitForNoTasks("a"));
  EXPECT_EQ(GetSyncCode(*a_, 7), QnVarnApiError_Pending);
  ASSERT_TRUE(a_->WaitForMessages(Ipc::MessageId::kAsyncCompletion, 1));
  EXPECT_TRUE(WaitForNoTasks("a"));
  const std::vector<json> completions = Completions();
  ASSERT_EQ(completions.size(), 1u);
  EXPECT_EQ(completions[0]["1"], 7);
}

TEST_F(PluginSync, NullCodeIsReportedAsEmptyText) {
  // A storage closed before the completion makes the library complete without a code.
  {
    VaultThreadGate gate(plugin_->storageHandle());
    ASSERT_TRUE(gate.WaitHeld());
    EXPECT_EQ(GetSyncCode(*a_, 7), QnVarnApiError_Pending);
    ASSERT_EQ(a_->Request(Ipc::RequestId::kCloseStorage, {{"1", "a"}}), 0u);
  }
  ASSERT_TRUE(a_->WaitForMessages(Ipc::MessageId::kAsyncCompletion, 1));
  EXPECT_EQ(Completions().at(0),
            json({{"1", 7}, {"2", ""}, {"3", 0}, {"4", kUnknownHandleStatus}}));
}

TEST_F(PluginSync, SessionEndedBeforeItsCompletionIsFreedOnceTheCompletionRan) {
  auto gone = NewClient(L"SyncGone");
  ASSERT_TRUE(gone->CreateSession("gone"));
  std::weak_ptr<Session> session = plugin_->FindSession("gone");
  {
    VaultThreadGate gate(plugin_->storageHandle());
    ASSERT_TRUE(gate.WaitHeld());
    EXPECT_EQ(GetSyncCode(*gone, 7), QnVarnApiError_Pending);
    EXPECT_EQ(EnterSyncCode(*gone, 8, "AAAA-BBBB-CCCC-DDDD"), QnVarnApiError_Pending);
    EXPECT_EQ(gone->Request(Ipc::RequestId::kDestroySession, {{"1", "gone"}}), 0u);
    gone.reset();  // its channel goes too
    EXPECT_EQ(plugin_->FindSession("gone"), nullptr);
    EXPECT_FALSE(session.expired());  // the pending completions hold it
  }
  // Both completions ran (sending to a channel that is gone) and let go of the session.
  EXPECT_TRUE(WaitUntil([&] { return session.expired(); }));
  EXPECT_TRUE(log_.LinesWith("Unexpected exception").empty());  // no completion failed
  // The plug-in goes on serving the other session.
  EXPECT_EQ(GetSyncCode(*a_, 9), QnVarnApiError_Pending);
  ASSERT_TRUE(a_->WaitForMessages(Ipc::MessageId::kAsyncCompletion, 1));
  EXPECT_EQ(Completions().at(0)["1"], 9);
}

// Sync availability follows the account record, set and removed from outside the
// process as the account component's data would change; every session hears event 2.
TEST_F(PluginSync, AvailabilityFollowsTheAccountRecordAndReachesEverySession) {
  auto b = NewClient(L"SyncB");
  ASSERT_TRUE(b->CreateSession("b"));
  auto isSyncEnabled = [&] { return a_->Request(Ipc::RequestId::kIsSyncEnabled, {{"1", "a"}}); };
  auto synchronize = [&] { return a_->Request(Ipc::RequestId::kSynchronize, {{"1", "a"}}); };
  auto serviceInfo = [&] { return StandinServiceInfo(plugin_->storageHandle()); };
  const json availabilityChanged = {{"1", 2}, {"2", 0}};

  EXPECT_EQ(isSyncEnabled(), 4u);
  EXPECT_EQ(synchronize(), kNoEndpointStatus);  // the open storage has no endpoint yet
  ASSERT_EQ(b->Request(Ipc::RequestId::kSetNotifyCallback, {{"1", "b"}}), 0u);

  const std::wstring pairs = L"client=varn";
  standinStores_.account().SetRaw(L"", L"FirstPairs", REG_MULTI_SZ, (pairs + L'\0').c_str(),
                                  static_cast<DWORD>((pairs.size() + 2) * sizeof(wchar_t)));
  standinStores_.account().SetString(L"", L"BaseUrl", L"https://sync.example/v1");
  ASSERT_TRUE(a_->WaitForMessages(Ipc::MessageId::kEventNotification, 1));
  ASSERT_TRUE(b->WaitForMessages(Ipc::MessageId::kEventNotification, 1));
  EXPECT_EQ(a_->Messages(Ipc::MessageId::kEventNotification).at(0), availabilityChanged);
  EXPECT_EQ(b->Messages(Ipc::MessageId::kEventNotification).at(0), availabilityChanged);
  EXPECT_EQ(isSyncEnabled(), 0u);
  // The open storage received the endpoint before the clients were told.
  EXPECT_EQ(serviceInfo(), json::parse(R"({"baseUrl":"https://sync.example/v1",
                                            "first":[["client","varn"]],"second":[]})"));
  EXPECT_EQ(synchronize(), 0u);
  // A storage opened later receives the current endpoint when it opens.
  ASSERT_EQ(a_->Request(Ipc::RequestId::kCloseStorage, {{"1", "a"}}), 0u);
  ASSERT_EQ(a_->Request(Ipc::RequestId::kOpenStorage, {{"1", "a"}, {"2", a_->Encode(kPassword)}}),
            0u);
  EXPECT_EQ(serviceInfo()["baseUrl"], "https://sync.example/v1");

  // Without a record sync is no longer available, and everyone hears it again.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, standinStores_.account().path().c_str(), 0,
                          KEY_SET_VALUE, &key),
            ERROR_SUCCESS);
  RegDeleteValueW(key, L"BaseUrl");
  RegCloseKey(key);
  // b also heard event 4 between the two: a closed the storage.
  ASSERT_TRUE(a_->WaitForMessages(Ipc::MessageId::kEventNotification, 2));
  ASSERT_TRUE(WaitUntil([&] {
    const auto events = b->Messages(Ipc::MessageId::kEventNotification);
    return std::count(events.begin(), events.end(), availabilityChanged) == 2;
  }));
  EXPECT_EQ(a_->Messages(Ipc::MessageId::kEventNotification).at(1), availabilityChanged);
  EXPECT_EQ(isSyncEnabled(), 4u);
  EXPECT_EQ(serviceInfo()["baseUrl"], "");
}

}  // namespace
