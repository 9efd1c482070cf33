// What the plug-in sends to client channels, with clients that hang (held at the
// channel senders' transport until the test releases them), answer slowly, are gone, or
// name the plug-in's own channel:
// - no request, vault callback or scheduled task waits for a hung client's send;
// - a confirmation waits for its own 989 alone;
// - what a session was told never reaches its successor under the same id;
// - a session being confirmed hears, after its 989, what every session heard meanwhile,
//   requests naming it wait for its confirmation, and it counts as a session for the
//   automatic stop;
// - a session whose channel is gone ends as a 992 would end it, and only that session.
#include "tests/support/plugin_fixture.h"

#include <future>
#include <utility>

#include "product/qn_orb_ipc_32.h"
#include "scheduler/func_task.h"
#include "service/ipc_ids.h"
#include "tests/support/held_channels.h"

namespace {

using namespace Qn::Varn;
using nlohmann::json;
using TestSupport::HeldChannels;

constexpr char kPassword[] = "correct horse";
// A small key derivation: these tests are about channels, not keys.
constexpr int kIterations = 1000;
constexpr DWORD kWaitLimitMs = 20000;
const json kShowApplication = {{"1", 3}, {"2", 0}};
const json kStorageClosed = {{"1", 4}, {"2", 0}};

// The plug-in with its channel senders going through `held`.
class HeldChannelsPlugin : public TestPlugin {
 public:
  explicit HeldChannelsPlugin(const HeldChannels& held) : held_(held) {}
  ChannelQueue::Transport ClientTransport() override {
    return held_.Wrap(TestPlugin::ClientTransport());
  }

 private:
  const HeldChannels& held_;
};

class ClientChannelsBase : public PluginFixture {
 protected:
  void StartWithHeldChannels() { StartPlugin(std::make_unique<HeldChannelsPlugin>(held_)); }
  void TearDown() override { held_.ReleaseAll(); }

  // True once every task queued on the scheduler so far has run.
  bool SchedulerCaughtUp() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    plugin_->scheduler()->Schedule(std::make_unique<Qn::FuncTask>([done] { *done = true; }), 0,
                                   0);
    for (int i = 0; i < 1000 && !*done; ++i) Sleep(10);
    return *done;
  }
  bool WaitForSession(const std::string& id) {
    for (int i = 0; i < 1000; ++i) {
      if (plugin_->FindSession(id)) return true;
      Sleep(10);
    }
    return false;
  }

  HeldChannels held_;  // declared first: outlives the plug-in and its senders
};

class ClientChannels : public ClientChannelsBase {
 protected:
  void SetUp() override {
    StartWithHeldChannels();
    b_ = NewClient(L"ChannelsB");
    c_ = NewClient(L"ChannelsC");
    ASSERT_TRUE(b_->CreateSession("b"));
    ASSERT_TRUE(c_->CreateSession("c"));
  }
  uint32_t CreateStorage() {
    return b_->Request(Ipc::RequestId::kCreateStorage,
                       {{"1", "b"}, {"2", kIterations}, {"3", b_->Encode(kPassword)}});
  }

  std::unique_ptr<TestSupport::PluginClient> b_;
  std::unique_ptr<TestSupport::PluginClient> c_;
};

// ---- no one waits for a hung client ----------------------------------------------------

const wchar_t kHung[] = L"HungClient";

struct HungNeighbourCase {
  const char* name;
  int hungSessions;      // sessions of the hung client
  bool subscribed;       // its first session hears the vault's events (1201)
  bool vaultTellsFirst;  // the vault's thread tells it of a change before `action`
  // Made by client b while the hung client holds a send; answers b's status.
  std::function<uint32_t(TestSupport::PluginClient& b)> action;
  uint32_t expected;
  // What b receives as a result of the action, if anything (waited for).
  uint32_t followUpId;
};

class HungNeighbour : public ClientChannels,
                      public testing::WithParamInterface<HungNeighbourCase> {};

// Whatever the hung client is told, and by whichever thread, every other client's
// request and completion is answered while its send still hangs.
TEST_P(HungNeighbour, NoOtherClientWaitsForIt) {
  const HungNeighbourCase& c = GetParam();
  ASSERT_EQ(CreateStorage(), 0u);
  auto hung = NewClient(kHung, /*serveNow=*/false);  // sends requests only
  for (int i = 0; i < c.hungSessions; ++i) plugin_->AddSessionForTest("hung" + std::to_string(i), kHung);
  if (c.subscribed) {
    ASSERT_EQ(hung->Request(Ipc::RequestId::kSetNotifyCallback, {{"1", "hung0"}}), 0u);
  }
  held_.Hold(kHung);
  if (c.vaultTellsFirst) {
    ASSERT_EQ(
        b_->Request(Ipc::RequestId::kAddEntry, {{"1", "b"}, {"2", json{{"title", "x"}}.dump()}}),
        0u);
    ASSERT_TRUE(held_.WaitHolding(kHung));
  }
  auto answer = std::async(std::launch::async, [&] { return c.action(*b_); });
  const bool answered = answer.wait_for(std::chrono::milliseconds(kWaitLimitMs)) ==
                        std::future_status::ready;
  EXPECT_TRUE(answered) << "the request waited for the hung client";
  if (c.followUpId != 0) {
    EXPECT_TRUE(b_->WaitForMessages(c.followUpId, 1)) << "the completion waited for it";
  }
  const uint32_t locked = c_->Request(Ipc::RequestId::kIsLocked, {{"1", "c"}});
  EXPECT_TRUE(locked == QnVarnApiError_StorageOpen || locked == QnVarnApiError_StorageNotOpen)
      << locked;
  // Told, and hung on it: all of the above happened without its answer.
  EXPECT_TRUE(held_.WaitHolding(kHung));
  held_.ReleaseAll();
  EXPECT_EQ(answer.get(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    ClientChannels, HungNeighbour,
    testing::Values(
        HungNeighbourCase{"AClose", 1, false, false,
                          [](TestSupport::PluginClient& b) {
                            return b.Request(Ipc::RequestId::kCloseStorage, {{"1", "b"}});
                          },
                          0, 0},
        HungNeighbourCase{"ACloseWithEightHungSessions", 8, false, false,
                          [](TestSupport::PluginClient& b) {
                            return b.Request(Ipc::RequestId::kCloseStorage, {{"1", "b"}});
                          },
                          0, 0},
        HungNeighbourCase{"APopUp", 1, false, false,
                          [](TestSupport::PluginClient& b) {
                            return b.Request(Ipc::RequestId::kPopupApplication, {{"1", "b"}});
                          },
                          0, 0},
        HungNeighbourCase{"ADestroyWhileTheVaultTellsIt", 1, true, true,
                          [](TestSupport::PluginClient& b) {
                            return b.Request(Ipc::RequestId::kDestroySession, {{"1", "nobody"}});
                          },
                          0, 0},
        HungNeighbourCase{"ASyncCodeWhileTheVaultTellsIt", 1, true, true,
                          [](TestSupport::PluginClient& b) {
                            const uint32_t status =
                                b.Request(Ipc::RequestId::kGetSyncCode, {{"1", "b"}, {"2", 7}});
                            return status == QnVarnApiError_Pending ? 0u : status;
                          },
                          0, Ipc::MessageId::kAsyncCompletion}),
    [](const testing::TestParamInfo<HungNeighbourCase>& param) { return param.param.name; });

// A pop-up task on the scheduler's thread tells the hung client; a confirmation queued
// behind it proves another client's channel without waiting for that send.
TEST_F(ClientChannels, AConfirmationWaitsForItsOwnMessageOnly) {
  plugin_->AddSessionForTest("hung", kHung);
  held_.Hold(kHung);
  auto joiner = NewClient(L"ChannelsJoiner");
  // No storage open: the join asks every session, from the scheduler's thread.
  EXPECT_EQ(joiner->Request(Ipc::RequestId::kJoinStorage, {{"1", "j"}, {"2", "token"}}), 8u);
  ASSERT_TRUE(held_.WaitHolding(kHung));
  EXPECT_TRUE(joiner->CreateSession("j"));
  EXPECT_TRUE(held_.Holding(kHung));
  EXPECT_NE(plugin_->FindSession("j"), nullptr);
}

// ---- one order per channel, across sessions ------------------------------------------

// A session that ends while messages for it are queued (its client hangs on the first)
// loses them: the client's next session under the same id hears its own 989 first and
// then only what is told to it.
TEST_F(ClientChannels, ASessionsMessagesNeverReachItsSuccessor) {
  const wchar_t kChannel[] = L"ChannelsS";
  auto s = NewClient(kChannel, /*serveNow=*/false);
  plugin_->AddSessionForTest("s", kChannel);
  held_.Hold(kChannel);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(b_->Request(Ipc::RequestId::kPopupApplication, {{"1", "b"}}), 0u);
  ASSERT_TRUE(held_.WaitHolding(kChannel));  // the first event; two more wait behind it
  EXPECT_EQ(s->Request(Ipc::RequestId::kDestroySession, {{"1", "s"}}), 0u);
  EXPECT_EQ(s->Request(Ipc::RequestId::kCreateSession, {{"1", "s"}}), 0u);
  held_.Release(kChannel);
  ASSERT_TRUE(WaitForSession("s"));
  EXPECT_EQ(b_->Request(Ipc::RequestId::kPopupApplication, {{"1", "b"}}), 0u);
  ASSERT_TRUE(held_.WaitReceived(kChannel, 3));
  EXPECT_TRUE(SchedulerCaughtUp());
  const HeldChannels::Received received = held_.ReceivedBy(kChannel);
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0],
            (std::pair<uint32_t, json>{Ipc::MessageId::kEventNotification, kShowApplication}));
  EXPECT_EQ(received[1].first, Ipc::MessageId::kSessionValidation);
  EXPECT_EQ(received[1].second["1"], "s");
  EXPECT_EQ(received[2],
            (std::pair<uint32_t, json>{Ipc::MessageId::kEventNotification, kShowApplication}));
}

// A client that takes its time over every message hears each one, in the order they
// were told, while every other client is answered as usual.
TEST_F(ClientChannels, ASlowClientHearsEverythingInOrder) {
  ASSERT_EQ(CreateStorage(), 0u);
  auto slow = NewClient(L"ChannelsSlow");
  ASSERT_TRUE(slow->CreateSession("slow"));
  slow->SetDelay(200);
  EXPECT_EQ(b_->Request(Ipc::RequestId::kPopupApplication, {{"1", "b"}}), 0u);
  EXPECT_EQ(b_->Request(Ipc::RequestId::kCloseStorage, {{"1", "b"}}), 0u);
  EXPECT_EQ(b_->Request(Ipc::RequestId::kPopupApplication, {{"1", "b"}}), 0u);
  EXPECT_EQ(c_->Request(Ipc::RequestId::kIsLocked, {{"1", "c"}}), 8u);
  ASSERT_TRUE(slow->WaitForMessages(Ipc::MessageId::kEventNotification, 3));
  EXPECT_EQ(slow->Messages(Ipc::MessageId::kEventNotification),
            (std::vector<json>{kShowApplication, kStorageClosed, kShowApplication}));
}

// ---- sessions being confirmed --------------------------------------------------------

// A confirmation does not hold the table, yet what the clients hear and find is as if
// it did: an event told to every session during the confirmation follows the 989,
// a request naming the session waits for its outcome (8 here, not 5), and a 992 made
// meanwhile removes the session.
TEST_F(ClientChannels, ASessionBeingConfirmedEndsAsIfItHeldTheTable) {
  const wchar_t kJoiner[] = L"ChannelsJ";
  ASSERT_EQ(CreateStorage(), 0u);
  auto joiner = NewClient(kJoiner, /*serveNow=*/false);
  held_.Hold(kJoiner);
  ASSERT_EQ(joiner->Request(Ipc::RequestId::kCreateSession, {{"1", "j"}}), 0u);
  ASSERT_TRUE(held_.WaitHolding(kJoiner));
  EXPECT_EQ(b_->Request(Ipc::RequestId::kCloseStorage, {{"1", "b"}}), 0u);
  ASSERT_TRUE(c_->WaitForMessages(Ipc::MessageId::kEventNotification, 1));
  auto locked = std::async(std::launch::async, [&] {
    return joiner->Request(Ipc::RequestId::kIsLocked, {{"1", "j"}});
  });
  // Not answered (5) while the confirmation is pending: it waits for it.
  EXPECT_EQ(locked.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  EXPECT_EQ(held_.ReceivedBy(kJoiner).size(), 1u);  // the 989 only, so far
  held_.Release(kJoiner);
  EXPECT_EQ(locked.get(), static_cast<uint32_t>(QnVarnApiError_StorageNotOpen));
  ASSERT_TRUE(held_.WaitReceived(kJoiner, 2));
  const HeldChannels::Received received = held_.ReceivedBy(kJoiner);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].first, Ipc::MessageId::kSessionValidation);
  EXPECT_EQ(received[1],
            (std::pair<uint32_t, json>{Ipc::MessageId::kEventNotification, kStorageClosed}));
  EXPECT_NE(plugin_->FindSession("j"), nullptr);

  held_.Hold(kJoiner);
  ASSERT_EQ(joiner->Request(Ipc::RequestId::kCreateSession, {{"1", "k"}}), 0u);
  ASSERT_TRUE(held_.WaitHolding(kJoiner));
  auto destroyed = std::async(std::launch::async, [&] {
    return c_->Request(Ipc::RequestId::kDestroySession, {{"1", "k"}});
  });
  EXPECT_EQ(destroyed.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
  held_.Release(kJoiner);
  EXPECT_EQ(destroyed.get(), 0u);
  EXPECT_TRUE(SchedulerCaughtUp());
  EXPECT_EQ(plugin_->FindSession("k"), nullptr);
}

// A 980 or 987 that names the plug-in's own channel as its sender is refused at once:
// the plug-in never sends a 989 to itself.
TEST_F(ClientChannels, ASessionOnThePluginsOwnChannelIsRefused) {
  ASSERT_EQ(CreateStorage(), 0u);
  const std::wstring own = Ipc::BuildChannelName();
  held_.Hold(own);
  auto impostor = NewClient(own, /*serveNow=*/false);
  EXPECT_EQ(impostor->Request(Ipc::RequestId::kCreateSession, {{"1", "self"}}), 3u);
  EXPECT_EQ(impostor->Request(Ipc::RequestId::kJoinStorage, {{"1", "self"}, {"2", "token"}}), 3u);
  EXPECT_TRUE(SchedulerCaughtUp());
  EXPECT_TRUE(held_.ReceivedBy(own).empty());
  EXPECT_EQ(plugin_->FindSession("self"), nullptr);
}

// ---- gone channels ---------------------------------------------------------------------

// A send that finds the client's channel gone ends the session as 992 does; one that
// finds it busy leaves it.
TEST_F(ClientChannels, ASessionWhoseChannelIsGoneEndsAndABusyOneStays) {
  const struct {
    uint32_t result;
    bool ends;
  } cases[] = {{QnIPC_NoSuchChannel, true}, {QnIPC_ChannelBusy, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    held_.Hold(kHung, c.result);
    held_.Release(kHung);
    plugin_->AddSessionForTest("held", kHung);
    const size_t lines =
        log_.LinesWith("Session ended: its client's channel no longer exists.").size();
    EXPECT_EQ(b_->Request(Ipc::RequestId::kPopupApplication, {{"1", "b"}}), 0u);
    ASSERT_TRUE(held_.WaitReceived(kHung, 1));
    EXPECT_TRUE(SchedulerCaughtUp());  // the end is a task of its own
    EXPECT_EQ(plugin_->FindSession("held") == nullptr, c.ends);
    EXPECT_EQ(log_.LinesWith("Session ended: its client's channel no longer exists.").size(),
              lines + (c.ends ? 1 : 0));
    EXPECT_NE(plugin_->FindSession("b"), nullptr);
    EXPECT_NE(plugin_->FindSession("c"), nullptr);
  }
  EXPECT_FALSE(WaitForMainToReturn(300));  // b and c are still there
}

// The gone channel is found while its client has already made a new session under the
// same id on another channel: only the old session ends.
TEST_F(ClientChannels, AGoneChannelEndsOnlyItsOwnSessionNotASuccessorUnderItsId) {
  const wchar_t kOld[] = L"ChannelsOld";
  auto old = NewClient(kOld, /*serveNow=*/false);
  plugin_->AddSessionForTest("g", kOld);
  // Held here as a late completion would hold it, so that the end finds it alive.
  const auto oldSession = plugin_->FindSession("g");
  held_.Hold(kOld, QnIPC_NoSuchChannel);
  EXPECT_EQ(b_->Request(Ipc::RequestId::kPopupApplication, {{"1", "b"}}), 0u);
  ASSERT_TRUE(held_.WaitHolding(kOld));
  EXPECT_EQ(old->Request(Ipc::RequestId::kDestroySession, {{"1", "g"}}), 0u);
  auto successor = NewClient(L"ChannelsNew");
  ASSERT_TRUE(successor->CreateSession("g"));
  held_.Release(kOld);  // the send for the old session now finds its channel gone
  ASSERT_TRUE(held_.WaitReceived(kOld, 1));
  EXPECT_TRUE(SchedulerCaughtUp());
  EXPECT_TRUE(SchedulerCaughtUp());  // the end, scheduled by the sender, has run too
  const auto session = plugin_->FindSession("g");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->channel(), L"ChannelsNew");
  EXPECT_TRUE(oldSession->ended());
}

// ---- the automatic stop and confirmations ---------------------------------------------

// With no storage open the stop is due at once, so a stop scheduled by mistake shows.
class StopDuringConfirmation : public ClientChannelsBase {};

TEST_F(StopDuringConfirmation, AConfirmationInProgressCountsAsASession) {
  const struct {
    const char* what;
    bool destroyDuringConfirmation;  // the only other session is destroyed meanwhile
    uint32_t result;                 // what the joiner's channel answers the 989
    bool stops;
  } cases[] = {
      {"entered after the table emptied", true, QnIPC_Ok, false},
      {"failed after the table emptied", true, QnIPC_Refused, true},
      {"failed with no 992 meanwhile", false, QnIPC_Refused, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StartWithHeldChannels();
    auto other = NewClient(L"StopOther");
    if (c.destroyDuringConfirmation) {
      ASSERT_TRUE(other->CreateSession("other"));
    }
    const wchar_t kJoiner[] = L"StopJoiner";
    auto joiner = NewClient(kJoiner, /*serveNow=*/false);
    held_.Hold(kJoiner, c.result);
    ASSERT_EQ(joiner->Request(Ipc::RequestId::kCreateSession, {{"1", "j"}}), 0u);
    ASSERT_TRUE(held_.WaitHolding(kJoiner));
    if (c.destroyDuringConfirmation) {
      EXPECT_EQ(other->Request(Ipc::RequestId::kDestroySession, {{"1", "other"}}), 0u);
    }
    held_.Release(kJoiner);
    if (!c.stops) {
      EXPECT_TRUE(SchedulerCaughtUp());  // no stop ran before this
    }
    EXPECT_EQ(WaitForMainToReturn(c.stops ? 10000 : 500), c.stops);
    EXPECT_EQ(plugin_->FindSession("j") != nullptr, c.result == QnIPC_Ok);
    if (!c.stops) {
      EXPECT_FALSE(plugin_->CancelStopPluginTask());  // none pending either
    }
    StopPlugin();
    mainResult_ = -1;
  }
}

// ---- a gone client, for real ---------------------------------------------------------

// A client that is killed leaves its session behind; the first message to its channel
// ends it, and with the table empty the plug-in stops by itself.
class GoneClient : public PluginFixture {};

TEST_F(GoneClient, TheLastSessionEndsAndThePluginStops) {
  StartPlugin();
  auto gone = NewClient(L"GoneClient");
  ASSERT_TRUE(gone->CreateSession("gone"));
  gone->StopServing();  // its channel goes, as with a killed client
  // A join with no storage open asks every session to pop the application up.
  auto joiner = NewClient(L"GoneJoiner");
  EXPECT_EQ(joiner->Request(Ipc::RequestId::kJoinStorage, {{"1", "j"}, {"2", "token"}}), 8u);
  EXPECT_TRUE(WaitForMainToReturn(10000));
  EXPECT_EQ(plugin_->FindSession("gone"), nullptr);
  EXPECT_EQ(log_.LinesWith("I: VarnApiPlugin::EndSessionOfGoneChannel: Session ended: its "
                           "client's channel no longer exists.")
                .size(),
            1u);
}

}  // namespace
