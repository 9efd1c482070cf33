// The plug-in's part in serving requests: PluginInitialize puts the server on the
// session's channel in the host's namespace, requests reach the dispatcher, and
// PluginUninitialize stops serving before anything else.
#include <gtest/gtest.h>

#include <windows.h>

#include <memory>

#include "plugin/varn_api_plugin.h"
#include "product/qn_orb_ipc_32.h"
#include "service/ipc_channel.h"
#include "service/ipc_server.h"
#include "standin/ipc/test_seams.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/log_capture.h"

namespace {

std::wstring g_namespace;

const wchar_t* __stdcall GetNamespace(void*) { return g_namespace.c_str(); }
void __stdcall FreeString(const wchar_t*) {}

class PluginIpcTest : public testing::Test {
 protected:
  PluginIpcTest() : installPath_((g_namespace = UniqueName(L"Plugin")), ExeDirectory()) {
    ns_ = g_namespace;
    callbacks_.getNamespace = &GetNamespace;
    callbacks_.freeString = &FreeString;
  }

  // The plug-in's status, or 1000 + the library's result when it did not answer.
  uint32_t Request(uint32_t id, const std::string& body) {
    uint32_t status = 0;
    const std::wstring channel = Qn::Varn::Ipc::BuildChannelName();
    const uint32_t result = QnIPC_Request(ns_.c_str(), channel.c_str(), L"Client", id,
                                          body.data(), static_cast<uint32_t>(body.size()),
                                          10000, &status, nullptr, nullptr);
    return result == QnIPC_Ok ? status : 1000 + result;
  }

  std::wstring ns_;
  IpcTest::ScopedInstallPath installPath_;
  TestSupport::LogCapture log_{g_namespace};  // removes the plug-in's log for ns_ at the end
  QnDockelHostCallbacks callbacks_ = {};
};

TEST_F(PluginIpcTest, ServesFromInitializeUntilUninitialize) {
  VarnApiPlugin plugin;
  plugin.RefreshHostData(&callbacks_);
  EXPECT_EQ(Request(999, "{}"), 1000u + QnIPC_NoSuchChannel);  // nothing before initialize
  ASSERT_EQ(plugin.PluginInitialize(), QnDockelPluginApiError_Success);
  EXPECT_EQ(Request(999, "{}"), 3u);       // unknown id, no log line
  EXPECT_EQ(Request(999, "{} x"), 3u);     // unparsable body
  installPath_.Set(L"C:\\Elsewhere");
  EXPECT_EQ(Request(999, "{}"), 6u);       // rejected sender, whatever the id
  plugin.PluginUninitialize();
  EXPECT_EQ(Request(999, "{}"), 1000u + QnIPC_NoSuchChannel);
}

// The plug-in serves the current user only: a client of another user is answered 6
// whatever it asks, and what it asks for does not happen (no session is validated, so
// the plug-in sends it nothing).
TEST_F(PluginIpcTest, ClientOfAnotherUserIsRefusedWhateverItAsks) {
  VarnApiPlugin plugin;
  plugin.RefreshHostData(&callbacks_);
  ASSERT_EQ(plugin.PluginInitialize(), QnDockelPluginApiError_Success);
  ASSERT_TRUE(QnIpcStandinReportClientsAsOtherUser(kQnIpcStandinEveryClient));
  EXPECT_EQ(Request(999, "{}"), 6u);
  EXPECT_EQ(Request(980, "{\"1\":\"session\"}"), 6u);      // create a session
  EXPECT_EQ(Request(992, "{\"1\":\"session\"}"), 6u);      // destroy one
  EXPECT_EQ(Request(3101, ""), 6u);                           // register the browsers
  ASSERT_TRUE(QnIpcStandinReportClientsAsOtherUser(0));
  EXPECT_EQ(Request(999, "{}"), 3u);  // the current user is served again
  plugin.PluginUninitialize();
}

TEST_F(PluginIpcTest, InitializeFailsWhenTheChannelIsTaken) {
  auto first = std::make_unique<VarnApiPlugin>();
  first->RefreshHostData(&callbacks_);
  ASSERT_EQ(first->PluginInitialize(), QnDockelPluginApiError_Success);
  VarnApiPlugin second;
  second.RefreshHostData(&callbacks_);
  EXPECT_EQ(second.PluginInitialize(), QnDockelPluginApiError_Failure);
  second.PluginUninitialize();
  // The first one still serves, and destroying it without uninitialize stops it.
  EXPECT_EQ(Request(999, ""), 3u);
  first.reset();
  EXPECT_EQ(Request(999, ""), 1000u + QnIPC_NoSuchChannel);
}

}  // namespace
