// The host's stop: uninitialize closes the open storage and every session's client has
// heard event 4 by the time it returns. A host may also destroy the plug-in without
// uninitializing it (or after a failed initialize). A request handler that is still
// running then must not meet a destroyed scheduler or member: serving stops, waiting
// for running handlers, before anything they use goes.
#include "tests/support/plugin_fixture.h"

#include "service/ipc_ids.h"

namespace {

using namespace Qn::Varn;

// Process-wide, so the running handler never reads a member of the object going away.
HANDLE g_handlerEntered = nullptr;
HANDLE g_destructionBegun = nullptr;

// Holds a session request inside its handler until the destruction has begun, then
// lets the real handler (which schedules a task) run.
class SlowSessionPlugin : public TestPlugin {
 public:
  ~SlowSessionPlugin() override { SetEvent(g_destructionBegun); }
  QnVarnApiError_enum OnCreateSession(const std::wstring& sender, const nlohmann::json& body,
                                      std::string& response) override {
    SetEvent(g_handlerEntered);
    WaitForSingleObject(g_destructionBegun, 30000);
    Sleep(100);  // well into the base destructor
    return VarnApiPlugin::OnCreateSession(sender, body, response);
  }
};

class PluginTeardown : public PluginFixture {};

TEST_F(PluginTeardown, UninitializeClosesTheStorageAndTellsEverySession) {
  StartPlugin();
  std::vector<std::unique_ptr<TestSupport::PluginClient>> clients;
  for (const char* id : {"a", "b", "c"}) {
    clients.push_back(NewClient(L"Teardown_" + Qn::Utf8ToUtf16(id)));
    ASSERT_TRUE(clients.back()->CreateSession(id));
  }
  TestSupport::PluginClient& a = *clients.front();
  ASSERT_EQ(
      a.Request(Ipc::RequestId::kCreateStorage, {{"1", "a"}, {"2", 1000}, {"3", a.Encode("pw")}}),
      0u);
  const std::wstring storage = StoragePath();
  StopPlugin();
  for (const auto& client : clients) {
    EXPECT_EQ(client->Messages(Ipc::MessageId::kEventNotification),
              std::vector<nlohmann::json>{nlohmann::json({{"1", 4}, {"2", 0}})});
  }
  // Closed: the vault lets another opener have the file.
  QnVarnStorageHandle handle = 0;
  EXPECT_EQ(QnVarn_OpenStorage(Qn::Utf16ToUtf8(storage).c_str(), "pw", 0, &handle), 0u);
  QnVarn_CloseStorage(handle);
}

TEST_F(PluginTeardown, DestroyWithoutUninitializeWaitsForARunningHandler) {
  Qn::UniqueHandle entered(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Qn::UniqueHandle begun(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  g_handlerEntered = entered.get();
  g_destructionBegun = begun.get();
  auto plugin = std::make_unique<SlowSessionPlugin>();
  plugin->RefreshHostData(&callbacks_);
  ASSERT_EQ(plugin->PluginInitialize(), QnDockelPluginApiError_Success);

  auto client = NewClient(L"TeardownClient");
  uint32_t status = 0;
  std::thread request([&] {
    status = client->Request(Ipc::RequestId::kCreateSession, {{"1", "late"}});
  });
  ASSERT_EQ(WaitForSingleObject(entered.get(), 30000), WAIT_OBJECT_0);
  plugin.reset();  // no PluginUninitialize, as a host may do
  request.join();
  EXPECT_EQ(status, 0u);  // the handler finished normally against a live scheduler
}

}  // namespace
