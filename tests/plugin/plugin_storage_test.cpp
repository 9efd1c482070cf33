// The storage lifecycle through the real IPC path with the vault stand-in: where the
// file lies, open/create/close/migrate and what the other sessions hear, the locked
// state, joining with the storage's join token, and the stop delay read from "Autolock".
#include <fstream>

#include "platform/path_helpers.h"
#include "service/ipc_ids.h"
#include "service/vault_text.h"
#include "tests/support/plugin_fixture.h"
#include "tests/support/scoped_vault_failure_key.h"

namespace {

using namespace Qn::Varn;
using nlohmann::json;

constexpr char kPassword[] = "correct horse";

class PluginStorage : public PluginFixture {
 protected:
  void SetUp() override {
    StartPlugin();
    a_ = NewClient(L"StorageA");
    b_ = NewClient(L"StorageB");
    ASSERT_TRUE(a_->CreateSession("a"));
    ASSERT_TRUE(b_->CreateSession("b"));
  }

  uint32_t Create(TestSupport::PluginClient& client, const std::string& password = kPassword) {
    return client.Request(Ipc::RequestId::kCreateStorage,
                          {{"1", client.sessionId()}, {"2", 1000}, {"3", client.Encode(password)}});
  }
  uint32_t Open(TestSupport::PluginClient& client, const std::string& password = kPassword) {
    return client.Request(Ipc::RequestId::kOpenStorage,
                          {{"1", client.sessionId()}, {"2", client.Encode(password)}});
  }
  uint32_t Simple(TestSupport::PluginClient& client, Ipc::Id id) {
    return client.Request(id, {{"1", client.sessionId()}});
  }
  std::string SecureSetting(const char* name) {
    VaultText value;
    if (QnVarn_GetSecureSetting(plugin_->storageHandle(), name, value.put()) != 0) return "?";
    return std::string(value.view());
  }
  std::wstring StandalonePath() const {
    return Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) +
           L"\\Quillon\\RB\\tarn\\TARN\\storage.json";
  }

  std::unique_ptr<TestSupport::PluginClient> a_;
  std::unique_ptr<TestSupport::PluginClient> b_;
};

TEST_F(PluginStorage, FileLiesUnderTheNamespacesFolder) {
  EXPECT_EQ(StoragePath(), Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) +
                               L"\\Quillon\\RB\\" + namespace_ + L"\\TARN\\storage.json");
}

TEST_F(PluginStorage, LockedStateFollowsCreateCloseAndOpen) {
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kIsLocked), 8u);
  EXPECT_NE(Simple(*a_, Ipc::RequestId::kIsValidStorage), 0u);  // no file yet
  ASSERT_EQ(Create(*a_), 0u);
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kIsLocked), 7u);
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kIsValidStorage), 0u);
  EXPECT_EQ(Open(*a_), 7u);  // already open
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kCloseStorage), 0u);
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kIsLocked), 8u);
  // The other session was told; the closing one was not.
  ASSERT_TRUE(b_->WaitForMessages(Ipc::MessageId::kEventNotification, 1));
  EXPECT_EQ(b_->Messages(Ipc::MessageId::kEventNotification).back(), json({{"1", 4}, {"2", 0}}));
  EXPECT_TRUE(a_->Messages(Ipc::MessageId::kEventNotification).empty());
  EXPECT_EQ(log_.LinesWith("D: VarnApiPlugin::CloseStorageHandle: Storage locked notification "
                           "was sent.").size(),
            1u);
  // Closing with nothing open answers 0 and tells nobody.
  EXPECT_EQ(Simple(*b_, Ipc::RequestId::kCloseStorage), 0u);
  EXPECT_FALSE(a_->WaitForMessages(Ipc::MessageId::kEventNotification, 1, 300));

  ASSERT_EQ(Open(*b_), 0u);
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kIsLocked), 7u);
}

TEST_F(PluginStorage, WrongOrEmptyPasswordLeavesTheStorageClosed) {
  ASSERT_EQ(Create(*a_), 0u);
  ASSERT_EQ(Simple(*a_, Ipc::RequestId::kCloseStorage), 0u);
  const uint32_t wrong = Open(*a_, "wrong password");
  EXPECT_NE(wrong, 0u);
  EXPECT_NE(wrong, 1u);  // a code of the translation table, not a general failure
  EXPECT_EQ(plugin_->storageHandle(), 0u);
  EXPECT_EQ(Open(*a_, ""), 3u);
  // Text that is not Base64 decodes to nothing: also an empty password.
  EXPECT_EQ(a_->Request(Ipc::RequestId::kOpenStorage, {{"1", "a"}, {"2", "%%%"}}), 3u);
  EXPECT_EQ(plugin_->storageHandle(), 0u);
  // The token matters: a password encoded with another session's token is wrong here.
  EXPECT_NE(a_->Request(Ipc::RequestId::kOpenStorage, {{"1", "a"}, {"2", b_->Encode(kPassword)}}),
            0u);
  EXPECT_EQ(Open(*a_), 0u);
}

// A password that is refused (empty, not Base64) is found out before anything changes:
// the open storage stays open, nobody hears event 4, and no file is deleted, also where
// a request that passes the check would close the storage first.
TEST_F(PluginStorage, ARefusedPasswordClosesAndDeletesNothing) {
  const TestSupport::ScopedVaultFailureKey failures(L"Refused");
  ASSERT_EQ(Create(*a_), 0u);
  // The open file counts as no valid storage, so a migration would replace it.
  const DWORD invalid = 3;
  failures.Set(L"QnVarn_IsValidStorage", invalid);
  const struct {
    Ipc::Id id;
    const char* encodedPassword;
  } cases[] = {
      {Ipc::RequestId::kCreateStorage, ""},
      {Ipc::RequestId::kCreateStorage, "%%% not Base64"},
      {Ipc::RequestId::kMigrateToZRV, ""},
      {Ipc::RequestId::kMigrateToZRV, "%%% not Base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.id << " '" << c.encodedPassword << "'");
    const json body = c.id == Ipc::RequestId::kCreateStorage
                          ? json{{"1", "a"}, {"2", 0}, {"3", c.encodedPassword}}
                          : json{{"1", "a"}, {"2", c.encodedPassword}};
    EXPECT_EQ(a_->Request(c.id, body), 3u);
    EXPECT_EQ(Simple(*a_, Ipc::RequestId::kIsLocked), 7u);
    EXPECT_TRUE(Qn::FileExists(StoragePath()));
  }
  EXPECT_FALSE(b_->WaitForMessages(Ipc::MessageId::kEventNotification, 1, 300));
  failures.Clear(L"QnVarn_IsValidStorage");
  // The storage is the one that was open: its password still opens it.
  ASSERT_EQ(Simple(*a_, Ipc::RequestId::kCloseStorage), 0u);
  EXPECT_EQ(Open(*a_), 0u);
}

TEST_F(PluginStorage, CreateWhileOpenTellsTheOthersFirst) {
  ASSERT_EQ(Create(*a_), 0u);
  ASSERT_EQ(Create(*a_, "second password"), 0u);
  ASSERT_TRUE(b_->WaitForMessages(Ipc::MessageId::kEventNotification, 1));
  EXPECT_TRUE(a_->Messages(Ipc::MessageId::kEventNotification).empty());
  ASSERT_EQ(Simple(*a_, Ipc::RequestId::kCloseStorage), 0u);
  EXPECT_NE(Open(*a_), 0u);  // the new storage replaced the old one
  EXPECT_EQ(Open(*a_, "second password"), 0u);
}

TEST_F(PluginStorage, SecondClientJoinsWithTheJoinTokenAndHearsTheLock) {
  ASSERT_EQ(Create(*a_), 0u);
  const std::string joinToken = SecureSetting("EncryptionToken");
  ASSERT_FALSE(joinToken.empty());
  auto joiner = NewClient(L"Joiner");
  EXPECT_EQ(joiner->Request(Ipc::RequestId::kIsStorageJoinable, {{"1", joinToken}}), 0u);
  EXPECT_EQ(joiner->Request(Ipc::RequestId::kIsStorageJoinable, {{"1", joinToken + "x"}}), 6u);
  EXPECT_EQ(joiner->Request(Ipc::RequestId::kJoinStorage, {{"1", "j"}, {"2", "wrong"}}), 6u);
  ASSERT_TRUE(joiner->JoinSession("j", joinToken));
  ASSERT_NE(plugin_->FindSession("j"), nullptr);
  EXPECT_EQ(Simple(*joiner, Ipc::RequestId::kSetNotifyCallback), 0u);
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kCloseStorage), 0u);
  ASSERT_TRUE(joiner->WaitForMessages(Ipc::MessageId::kEventNotification, 1));
  EXPECT_EQ(joiner->Messages(Ipc::MessageId::kEventNotification).back(),
            json({{"1", 4}, {"2", 0}}));
}

TEST_F(PluginStorage, NotificationsNeedAnOpenStorage) {
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kSetNotifyCallback), 8u);
  ASSERT_EQ(Create(*a_), 0u);
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kSetNotifyCallback), 0u);
  // Destroying any session detaches the vault's subscriber.
  EXPECT_EQ(Simple(*b_, Ipc::RequestId::kDestroySession), 0u);
}

TEST_F(PluginStorage, ASessionTheVaultStillHoldsStaysAliveAfterAFailedDetach) {
  // The vault keeps the subscribed session as a raw context. When the detach on its
  // destroy fails, the vault may still call that context: the session must still exist,
  // and, ended, it tells its former client nothing more.
  const TestSupport::ScopedVaultFailureKey failures(L"Detach");
  ASSERT_EQ(Create(*a_), 0u);
  ASSERT_EQ(Simple(*a_, Ipc::RequestId::kSetNotifyCallback), 0u);
  const DWORD badArgument = 8;
  failures.Set(L"QnVarn_SetNotifyCallback", badArgument);
  const std::weak_ptr<Qn::Varn::Session> destroyed = plugin_->FindSession("a");
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kDestroySession), 12u);  // the vault's 8, translated
  EXPECT_EQ(plugin_->FindSession("a"), nullptr);
  EXPECT_FALSE(destroyed.expired());
  failures.Remove(L"QnVarn_SetNotifyCallback");
  // A change the vault reports to its context, which is still the destroyed session.
  ASSERT_EQ(QnVarn_SetSecureSetting(plugin_->storageHandle(), "Note", "x"), 0u);
  EXPECT_FALSE(a_->WaitForMessages(Ipc::MessageId::kEventNotification, 1, 500));
  EXPECT_FALSE(destroyed.expired());
  EXPECT_TRUE(log_.LinesWith("Unexpected exception").empty());
}

TEST_F(PluginStorage, StopDelayComesFromAutolock) {
  EXPECT_EQ(plugin_->StopDelayForTest(), 0);  // no storage: stop at once
  ASSERT_EQ(Create(*a_), 0u);
  EXPECT_EQ(plugin_->StopDelayForTest(), 300);  // not set: 5 minutes, no log line
  struct Case {
    const char* value;
    int64_t seconds;
    bool logged;
  };
  const Case cases[] = {{"10", 600, false},   {"  7 abc", 420, false}, {"-1", -60, false},
                        {"0", 0, false},      {"letters", 300, true},  {"", 300, true},
                        {"99999999999", 300, true}, {"+3", 180, false}};
  for (const Case& c : cases) {
    ASSERT_EQ(QnVarn_SetSecureSetting(plugin_->storageHandle(), "Autolock", c.value), 0u);
    const size_t before = log_.LinesWith("'Autolock' setting is not digital or empty.").size();
    EXPECT_EQ(plugin_->StopDelayForTest(), c.seconds) << c.value;
    EXPECT_EQ(log_.LinesWith("'Autolock' setting is not digital or empty.").size(),
              before + (c.logged ? 1 : 0))
        << c.value;
  }
}

TEST_F(PluginStorage, AutomaticStopWaitsForTheDelayAndANewSessionCancelsIt) {
  ASSERT_EQ(Create(*a_), 0u);
  ASSERT_EQ(QnVarn_SetSecureSetting(plugin_->storageHandle(), "Autolock", "10"), 0u);
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kDestroySession), 0u);
  EXPECT_EQ(Simple(*b_, Ipc::RequestId::kDestroySession), 0u);
  EXPECT_FALSE(WaitForMainToReturn(500));  // due in ten minutes
  // A session request cancels the pending stop; the next empty table schedules anew,
  // with the delay read then.
  ASSERT_TRUE(a_->CreateSession("a2"));
  EXPECT_FALSE(plugin_->CancelStopPluginTask());  // none left to cancel
  ASSERT_EQ(QnVarn_SetSecureSetting(plugin_->storageHandle(), "Autolock", "0"), 0u);
  EXPECT_EQ(a_->Request(Ipc::RequestId::kDestroySession, {{"1", "a2"}}), 0u);
  EXPECT_TRUE(WaitForMainToReturn(10000));
}

TEST_F(PluginStorage, MigrationCopiesTheStandaloneStorageOnlyIntoAnEmptyPlace) {
  // A standalone storage made by the vault library itself.
  const std::wstring standalone = StandalonePath();
  // A folder that cannot be made fails the storage creation below.
  static_cast<void>(Qn::CreateDirectories(standalone.substr(0, standalone.rfind(L'\\')), nullptr));
  DeleteFileW(standalone.c_str());
  QnVarnStorageHandle handle = 0;
  ASSERT_EQ(QnVarn_CreateStorage(Qn::Utf16ToUtf8(standalone).c_str(), "standalone pw", 1000, &handle),
            0u);
  QnVarn_CloseStorage(handle);

  const auto migrate = [&](const std::string& password) {
    return a_->Request(Ipc::RequestId::kMigrateToZRV, {{"1", "a"}, {"2", a_->Encode(password)}});
  };
  // A valid storage is open: nothing changes.
  ASSERT_EQ(Create(*a_), 0u);
  EXPECT_EQ(migrate("standalone pw"), 7u);
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kCloseStorage), 0u);
  // Nothing open but a file in place: the copy fails, the file stays.
  EXPECT_EQ(migrate("standalone pw"), 1u);
  EXPECT_TRUE(Qn::FileExists(StoragePath()));
  EXPECT_EQ(Open(*a_), 0u);
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kCloseStorage), 0u);
  // An empty place: copied and opened with the standalone password.
  DeleteFileW(StoragePath().c_str());
  EXPECT_EQ(migrate(""), 3u);
  const uint32_t wrong = migrate("not the standalone pw");
  EXPECT_NE(wrong, 0u);
  EXPECT_FALSE(Qn::FileExists(StoragePath()));  // the failed copy is removed again
  EXPECT_EQ(migrate("standalone pw"), 0u);
  EXPECT_EQ(Simple(*a_, Ipc::RequestId::kIsLocked), 7u);
  EXPECT_TRUE(Qn::FileExists(standalone));  // never changed or removed
  DeleteFileW(standalone.c_str());
}

}  // namespace
