// Sends to client channels through the real IPC path, with one channel held by the test:
// no request waits for a send to a client that takes a message and never answers (or
// whose confirmation is pending); a session being confirmed hears, after its 989, what
// every session heard meanwhile, and a 992 during the confirmation still removes it; a
// session whose channel no longer exists ends as a 992 would end it, busy ones stay.
#include "tests/plugin/plugin_fixture.h"

#include <condition_variable>
#include <mutex>
#include <utility>

#include "product/qn_orb_ipc_32.h"
#include "scheduler/func_task.h"
#include "service/ipc_ids.h"

namespace {

using namespace Qn::Varn;
using nlohmann::json;

constexpr char kPassword[] = "correct horse";
constexpr DWORD kWaitLimitMs = 20000;

// One client channel under the test's control: every message the plug-in sends to it
// (989 and the session's messages) is recorded, then held until Open, then answered with
// `result`. Shared with the sessions' sender, which may outlive a test's plug-in.
struct HeldChannel {
  std::mutex mutex;
  std::condition_variable changed;
  std::wstring name;
  bool open = false;
  bool holding = false;
  uint32_t result = QnIPC_Ok;
  std::vector<std::pair<uint32_t, json>> received;

  uint32_t Deliver(uint32_t id, const json& body) {
    std::unique_lock lock(mutex);
    received.emplace_back(id, body);
    holding = true;
    changed.notify_all();
    changed.wait(lock, [this] { return open; });
    holding = false;
    return result;
  }
  // True once a send is held there.
  bool WaitHolding() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kWaitLimitMs),
                            [this] { return holding; });
  }
  void Close(uint32_t answer = QnIPC_Ok) {
    std::lock_guard lock(mutex);
    open = false;
    result = answer;
    received.clear();
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  bool WaitReceived(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(kWaitLimitMs), [&] {
      return received.size() >= count;
    });
  }
  std::vector<std::pair<uint32_t, json>> Received() {
    std::lock_guard lock(mutex);
    return received;
  }
};

// The plug-in with its sends to the held channel going through it.
class HeldChannelPlugin : public TestPlugin {
 public:
  explicit HeldChannelPlugin(std::shared_ptr<HeldChannel> held) : held_(std::move(held)) {}

  QnVarnApiError_enum SendSessionValidation(const std::wstring& channel,
                                            const json& body) override {
    if (channel != held_->name) return TestPlugin::SendSessionValidation(channel, body);
    return Ipc::TranslateSendResult(held_->Deliver(Ipc::kSessionValidation, body));
  }
  Session::ChannelSender SessionSender() override {
    return [held = held_, ns = namespaceName()](const std::wstring& channel, uint32_t id,
                                                const json& body) {
      if (channel == held->name) return held->Deliver(id, body);
      return Ipc::SendToChannelForResult(ns, channel, id, body);
    };
  }

 private:
  const std::shared_ptr<HeldChannel> held_;
};

class ClientChannels : public PluginFixture {
 protected:
  void SetUp() override {
    held_->name = L"HeldClient";
    held_->open = true;
    StartPlugin(std::make_unique<HeldChannelPlugin>(held_));
    b_ = NewClient(L"ChannelsB");
    c_ = NewClient(L"ChannelsC");
    ASSERT_TRUE(b_->CreateSession("b"));
    ASSERT_TRUE(c_->CreateSession("c"));
  }
  void TearDown() override { held_->Open(); }

  uint32_t CreateStorage() {
    return b_->Request(Ipc::kCreateStorage, {{"1", "b"}, {"2", 1000}, {"3", b_->Encode(kPassword)}});
  }
  // True once every task queued on the scheduler so far has run.
  bool SchedulerCaughtUp() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    plugin_->scheduler()->Schedule(std::make_unique<Qn::FuncTask>([done] { *done = true; }), 0,
                                   0);
    for (int i = 0; i < 1000 && !*done; ++i) Sleep(10);
    return *done;
  }

  std::shared_ptr<HeldChannel> held_ = std::make_shared<HeldChannel>();
  std::unique_ptr<TestSupport::PluginClient> b_;
  std::unique_ptr<TestSupport::PluginClient> c_;
};

// While a send to the held client is in progress, another client's request that needs
// both the session table and the storage (1245) is answered. Before, the send held
// sessionsLock (and for a close storageLock too) and that request waited for the
// client, up to the IPC timeout per message.
TEST_F(ClientChannels, NoRequestWaitsForASendToAHeldClient) {
  ASSERT_EQ(CreateStorage(), 0u);
  plugin_->AddSessionForTest("held", held_->name);
  auto heldClient = NewClient(held_->name, /*serveNow=*/false);  // sends requests only
  struct Case {
    const char* what;
    std::function<uint32_t()> request;  // made on a thread of its own
    uint32_t messageId;                 // what the held client is sent
    json body;
  };
  const Case cases[] = {
      {"event 4 of a close", [&] { return b_->Request(Ipc::kCloseStorage, {{"1", "b"}}); },
       Ipc::kEventNotification, {{"1", 4}, {"2", 0}}},
      {"event 3 of a pop-up", [&] { return b_->Request(Ipc::kPopupApplication, {{"1", "b"}}); },
       Ipc::kEventNotification, {{"1", 3}, {"2", 0}}},
      {"the confirmation of a session",
       [&] { return heldClient->Request(Ipc::kCreateSession, {{"1", "confirmed"}}); },
       Ipc::kSessionValidation, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    held_->Close();
    uint32_t status = 0;
    std::thread request([&] { status = c.request(); });
    ASSERT_TRUE(held_->WaitHolding());
    EXPECT_EQ(c_->Request(Ipc::kIsLocked, {{"1", "c"}}), 8u);  // not an IPC timeout
    held_->Open();
    request.join();
    EXPECT_EQ(status, 0u);
    const auto received = held_->Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, c.messageId);
    if (!c.body.is_null()) {
      EXPECT_EQ(received[0].second, c.body);
    }
  }
  EXPECT_TRUE(SchedulerCaughtUp());
  EXPECT_NE(plugin_->FindSession("confirmed"), nullptr);
}

// A confirmation no longer holds the table, yet what the clients hear and which
// sessions exist afterwards are as when it did: an event told to every session during
// the confirmation follows the 989, and a 992 made meanwhile removes the session.
TEST_F(ClientChannels, ASessionBeingConfirmedEndsAsIfItHeldTheTable) {
  ASSERT_EQ(CreateStorage(), 0u);
  auto joiner = NewClient(held_->name, /*serveNow=*/false);
  held_->Close();
  ASSERT_EQ(joiner->Request(Ipc::kCreateSession, {{"1", "j"}}), 0u);
  ASSERT_TRUE(held_->WaitHolding());
  EXPECT_EQ(b_->Request(Ipc::kCloseStorage, {{"1", "b"}}), 0u);
  ASSERT_TRUE(c_->WaitForMessages(Ipc::kEventNotification, 1));
  EXPECT_EQ(held_->Received().size(), 1u);  // the 989 only, so far
  held_->Open();
  ASSERT_TRUE(held_->WaitReceived(2));
  const auto received = held_->Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].first, Ipc::kSessionValidation);
  EXPECT_EQ(received[1], (std::pair<uint32_t, json>{Ipc::kEventNotification, {{"1", 4}, {"2", 0}}}));
  EXPECT_NE(plugin_->FindSession("j"), nullptr);

  held_->Close();
  ASSERT_EQ(joiner->Request(Ipc::kCreateSession, {{"1", "k"}}), 0u);
  ASSERT_TRUE(held_->WaitHolding());
  uint32_t destroyed = 1;
  std::thread destroy([&] { destroyed = c_->Request(Ipc::kDestroySession, {{"1", "k"}}); });
  held_->Open();
  destroy.join();
  EXPECT_EQ(destroyed, 0u);
  EXPECT_TRUE(SchedulerCaughtUp());
  EXPECT_EQ(plugin_->FindSession("k"), nullptr);
}

// A send that finds the client's channel gone ends the session as 992 does; one that
// finds it busy leaves it.
TEST_F(ClientChannels, ASessionWhoseChannelIsGoneEndsAndABusyOneStays) {
  const struct {
    uint32_t result;
    bool ends;
  } cases[] = {{QnIPC_NoSuchChannel, true}, {QnIPC_ChannelBusy, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    held_->Close(c.result);
    held_->Open();
    plugin_->AddSessionForTest("held", held_->name);
    const size_t lines =
        log_.LinesWith("Session ended: its client's channel no longer exists.").size();
    EXPECT_EQ(b_->Request(Ipc::kPopupApplication, {{"1", "b"}}), 0u);
    ASSERT_TRUE(held_->WaitReceived(1));
    EXPECT_TRUE(SchedulerCaughtUp());  // the end is a task of its own
    EXPECT_EQ(plugin_->FindSession("held") == nullptr, c.ends);
    EXPECT_EQ(log_.LinesWith("Session ended: its client's channel no longer exists.").size(),
              lines + (c.ends ? 1 : 0));
    EXPECT_NE(plugin_->FindSession("b"), nullptr);
    EXPECT_NE(plugin_->FindSession("c"), nullptr);
  }
  EXPECT_FALSE(WaitForMainToReturn(300));  // b and c are still there
}

// A client that is killed leaves its session behind; the first message to its channel
// ends it, and with the table empty the plug-in stops by itself.
class GoneClient : public PluginFixture {};

TEST_F(GoneClient, TheLastSessionEndsAndThePluginStops) {
  StartPlugin();
  auto gone = NewClient(L"GoneClient");
  ASSERT_TRUE(gone->CreateSession("gone"));
  gone.reset();  // its channel goes with it
  // A join with no storage open asks every session to pop the application up.
  auto joiner = NewClient(L"GoneJoiner");
  EXPECT_EQ(joiner->Request(Ipc::kJoinStorage, {{"1", "j"}, {"2", "token"}}), 8u);
  EXPECT_TRUE(WaitForMainToReturn(10000));
  EXPECT_EQ(plugin_->FindSession("gone"), nullptr);
  EXPECT_EQ(log_.LinesWith("I: VarnApiPlugin::EndSessionOfGoneChannel: Session ended: its "
                           "client's channel no longer exists.")
                .size(),
            1u);
}

}  // namespace
