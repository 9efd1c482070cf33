// Sessions through the real IPC path: the proof of a client's channel by message 989
// (with its retries while the channel is temporarily unavailable), an existing id
// keeping its token, the automatic stop when the last session goes, and the pop-up of
// the application (event 3 to the others, or a launch).
#include "tests/support/plugin_fixture.h"

#include "product/qn_orb_ipc_32.h"
#include "service/ipc_ids.h"

namespace {

using namespace Qn::Varn;
using nlohmann::json;

// Counts the validation sends and answers "channel busy" (temporarily unavailable) for
// the first `unavailableSends` of them; every other message goes out as usual.
class FlakyChannelPlugin : public TestPlugin {
 public:
  ChannelQueue::Transport ClientTransport() override {
    return [this, send = TestPlugin::ClientTransport()](const std::wstring& channel, uint32_t id,
                                                        const std::string& body) {
      if (id == Ipc::MessageId::kSessionValidation && ++sends <= unavailableSends) {
        return static_cast<uint32_t>(QnIPC_ChannelBusy);
      }
      return send(channel, id, body);
    };
  }
  std::atomic<int> sends{0};
  int unavailableSends = 0;
};

class PluginSessions : public PluginFixture {};

TEST_F(PluginSessions, ValidationMessageCarriesIdTokenAndChannelAndMakesTheSession) {
  StartPlugin();
  auto client = NewClient(L"ClientA");
  ASSERT_TRUE(client->CreateSession("session-a"));
  const json validation = client->Messages(Ipc::MessageId::kSessionValidation).back();
  EXPECT_EQ(validation.size(), 3u);
  EXPECT_EQ(validation["1"], "session-a");
  EXPECT_EQ(validation["2"].get<std::string>().size(), 44u);  // Base64 of 32 bytes
  EXPECT_EQ(validation["3"], Qn::Utf16ToUtf8(Ipc::BuildChannelName()));
  const auto session = plugin_->FindSession("session-a");
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->token(), client->token());
  EXPECT_EQ(session->channel(), L"ClientA");

  // A second create with the same id keeps the first session and its token.
  const SessionToken first = client->token();
  ASSERT_TRUE(client->CreateSession("session-a"));
  EXPECT_NE(client->token(), first);
  EXPECT_EQ(plugin_->FindSession("session-a")->token(), first);
}

TEST_F(PluginSessions, EmptyIdOrBadBodyCreatesNothing) {
  StartPlugin();
  auto client = NewClient(L"ClientA");
  EXPECT_EQ(client->Request(Ipc::RequestId::kCreateSession, {{"1", ""}}), 3u);
  EXPECT_EQ(client->Request(Ipc::RequestId::kCreateSession, {{"1", 5}}), 3u);
  EXPECT_EQ(log_.LinesWith("Bad request.").size(), 1u);  // the empty id logs nothing
  EXPECT_FALSE(client->WaitForMessages(Ipc::MessageId::kSessionValidation, 1, 500));
}

TEST_F(PluginSessions, ChannelThatComesUpLateStillGetsItsSession) {
  StartPlugin();
  auto client = NewClient(L"LateClient", /*serveNow=*/false);
  ASSERT_EQ(client->Request(Ipc::RequestId::kCreateSession, {{"1", "late"}}), 0u);
  Sleep(700);  // the plug-in retries every 100 ms meanwhile
  ASSERT_TRUE(client->Serve());
  EXPECT_TRUE(client->WaitForMessages(Ipc::MessageId::kSessionValidation, 1, 10000));
  for (int i = 0; i < 50 && !plugin_->FindSession("late"); ++i) Sleep(20);
  EXPECT_NE(plugin_->FindSession("late"), nullptr);
}

TEST_F(PluginSessions, ValidationRetriesFiftyTimesThenGivesUp) {
  struct Case {
    int unavailableSends;
    int expectedSends;
    bool session;
  };
  for (const Case c : {Case{50, 51, true}, Case{1000, 51, false}}) {
    auto plugin = std::make_unique<FlakyChannelPlugin>();
    plugin->unavailableSends = c.unavailableSends;
    plugin->RefreshHostData(&callbacks_);
    log_.Open();
    auto client = NewClient(L"Flaky" + std::to_wstring(c.unavailableSends));
    // Run on this thread: the validation is a scheduled task.
    plugin->CreateSessionNow(client->ownChannel(), "flaky");
    EXPECT_EQ(plugin->sends, c.expectedSends);
    EXPECT_EQ(plugin->FindSession("flaky") != nullptr, c.session);
    EXPECT_EQ(log_.LinesWith("VarnApiPlugin::CreateSessionNow: Session validation failed: 4").size(),
              c.session ? 0u : 1u);
  }
}

TEST_F(PluginSessions, DestroyingTheLastSessionWithNoStorageStopsThePlugin) {
  StartPlugin();
  auto a = NewClient(L"ClientA");
  auto b = NewClient(L"ClientB");
  ASSERT_TRUE(a->CreateSession("a"));
  ASSERT_TRUE(b->CreateSession("b"));
  EXPECT_EQ(a->Request(Ipc::RequestId::kDestroySession, {{"1", "a"}}), 0u);
  EXPECT_FALSE(WaitForMainToReturn(300));  // b is still there
  EXPECT_EQ(b->Request(Ipc::RequestId::kDestroySession, {{"1", "b"}}), 0u);
  EXPECT_TRUE(WaitForMainToReturn(10000));
  EXPECT_EQ(log_.LinesWith("Stopping").size(), 1u);
  // The stop gives its reason before it.
  EXPECT_EQ(log_.LinesWith("I: VarnApiPlugin::ScheduleStopPluginTask: Automatic stop: no client "
                           "session for 0 s.")
                .size(),
            1u);
}

TEST_F(PluginSessions, DestroyingAnUnknownIdWithAnEmptyTableStopsThePlugin) {
  StartPlugin();
  auto client = NewClient(L"ClientA");
  EXPECT_EQ(client->Request(Ipc::RequestId::kDestroySession, {{"1", "nobody"}}), 0u);
  EXPECT_TRUE(WaitForMainToReturn(10000));
}

TEST_F(PluginSessions, PopupAsksTheOtherSessionsOrLaunchesWhenThereAreNone) {
  StartPlugin();
  auto a = NewClient(L"ClientA");
  auto b = NewClient(L"ClientB");
  auto c = NewClient(L"ClientC");
  ASSERT_TRUE(a->CreateSession("a"));
  // Only the requester: nothing to ask, so the application is launched.
  EXPECT_EQ(a->Request(Ipc::RequestId::kPopupApplication, {{"1", "a"}}), 0u);
  EXPECT_EQ(plugin_->launches, 1);
  ASSERT_TRUE(b->CreateSession("b"));
  ASSERT_TRUE(c->CreateSession("c"));
  EXPECT_EQ(a->Request(Ipc::RequestId::kPopupApplication, {{"1", "a"}}), 0u);
  EXPECT_EQ(plugin_->launches, 1);
  for (auto* other : {b.get(), c.get()}) {
    ASSERT_TRUE(other->WaitForMessages(Ipc::MessageId::kEventNotification, 1));
    EXPECT_EQ(other->Messages(Ipc::MessageId::kEventNotification).back(),
              json({{"1", 3}, {"2", 0}}));
  }
  EXPECT_TRUE(a->Messages(Ipc::MessageId::kEventNotification).empty());
  EXPECT_EQ(log_.LinesWith("D: VarnApiPlugin::PopupApplication: Popup notification was sent.")
                .size(),
            2u);
  EXPECT_EQ(a->Request(Ipc::RequestId::kPopupApplication, {{"1", "nobody"}}), 5u);
}

TEST_F(PluginSessions, JoiningWithNoStorageOpenAsksEverySessionToPopUp) {
  StartPlugin();
  auto a = NewClient(L"ClientA");
  auto b = NewClient(L"ClientB");
  auto joiner = NewClient(L"Joiner");
  // No session at all: the application is launched.
  EXPECT_EQ(joiner->Request(Ipc::RequestId::kJoinStorage, {{"1", "j"}, {"2", "token"}}), 8u);
  for (int i = 0; i < 100 && plugin_->launches == 0; ++i) Sleep(20);
  EXPECT_EQ(plugin_->launches, 1);
  ASSERT_TRUE(a->CreateSession("a"));
  ASSERT_TRUE(b->CreateSession("b"));
  EXPECT_EQ(joiner->Request(Ipc::RequestId::kJoinStorage, {{"1", "j"}, {"2", "token"}}), 8u);
  for (auto* client : {a.get(), b.get()}) {
    ASSERT_TRUE(client->WaitForMessages(Ipc::MessageId::kEventNotification, 1));
    EXPECT_EQ(client->Messages(Ipc::MessageId::kEventNotification).back(),
              json({{"1", 3}, {"2", 0}}));
  }
  EXPECT_EQ(plugin_->launches, 1);
  EXPECT_EQ(plugin_->FindSession("j"), nullptr);
  EXPECT_EQ(joiner->Request(Ipc::RequestId::kIsStorageJoinable, {{"1", "token"}}), 8u);
}

}  // namespace
