// Load and churn with real processes: dockel_host.exe runs the plug-in, 32 load_client
// processes each hold a session of their own and for a bounded time (VARN_LOAD_SECONDS,
// short by default) mix look-ups, reads, entry writes, opens, locks, subscriptions,
// joins and session ends, and write lines of their own into the plug-in's log file
// meanwhile. Afterwards:
// - every request was answered (the IPC library's 30 s timeout is the liveness bound)
//   with a status that request may give;
// - every entry whose add was acknowledged is in the storage file, which is a valid
//   storage (checked and opened from this process once the host has gone);
// - the shared, rotating log holds only whole lines;
// - the plug-in stopped by itself once the last session ("Autolock" 0) had ended.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/encoding.h"
#include "product/qn_varnlib_32.h"
#include "service/ipc_ids.h"
#include "tests/end_to_end/load_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_host.h"

namespace {

using namespace Qn::Varn::Ipc;
using namespace Qn::Varn::Ipc::RequestId;

constexpr int kClients = 32;
constexpr int kDefaultSeconds = 8;
// Far above any run's length: a client still running then is stuck.
constexpr DWORD kClientSlackMs = 180000;

TEST(LoadChurn, ThirtyTwoClientsChurnAndNothingAcknowledgedIsLost) {
  LoadTest::AnchoredHost run(L"Load");
  TestSupport::PluginHost& host = run.host;
  const LoadTest::LoadVault& vault = run.vault;
  LoadTest::ScopedLogFiles logFiles(host.Namespace());
  TestSupport::LogCapture log(host.Namespace());
  // The anchor session keeps the table from running empty while clients churn, so the
  // automatic stop comes only once the anchor goes at the end.
  ASSERT_TRUE(run.Start());
  TestSupport::PluginClient* anchor = run.anchor.get();

  const int seconds = LoadTest::LoadSeconds(kDefaultSeconds);
  LoadTest::ClientGroup clients(host, vault);
  ASSERT_TRUE(clients.Start(kClients, seconds, L"--log"));
  const std::vector<int> codes = clients.Wait(seconds * 1000 + kClientSlackMs);
  const LoadTest::Records records = clients.Read();
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], 0) << "client " << i;
  EXPECT_EQ(records.done, kClients);
  EXPECT_TRUE(records.problems.empty()) << records.problems.front();
  EXPECT_FALSE(records.added.empty());
  EXPECT_TRUE(host.Running());

  // The last session ends: "Autolock" 0 stops the plug-in at once.
  EXPECT_EQ(anchor->Request(kDestroySession, {{"1", "anchor"}}), 0u);
  EXPECT_EQ(host.WaitExit(30000), 0);
  EXPECT_EQ(log.LinesWith("I: VarnApiPlugin::PluginMain: Stopping").size(), 1u);

  EXPECT_EQ(QnVarn_IsValidStorage(Qn::Utf16ToUtf8(vault.path()).c_str()), 0u);
  EXPECT_TRUE(LoadTest::NothingAcknowledgedIsLost(records, vault));

  const auto files = LoadTest::ReadLogFiles(host.Namespace());
  ASSERT_FALSE(files.empty());
  for (const auto& [path, bytes] : files) {
    const std::vector<std::string> broken = LoadTest::BrokenLogLines(bytes);
    EXPECT_TRUE(broken.empty()) << Qn::Utf16ToUtf8(path) << ": " << broken.size()
                                << " broken, first: " << broken.front();
  }
}

}  // namespace
