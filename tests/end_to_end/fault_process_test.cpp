// Faults of the processes around the plug-in: clients killed in the middle of their
// traffic, a client whose channel is gone before message 989, a session ended while its
// sync-code completion is pending, the host stopped in the middle of traffic, and the
// log's folder removed while the plug-in writes to it. The plug-in survives each,
// uninitialize ends in bounded time, and every acknowledged add is in the storage file.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/encoding.h"
#include "product/qn_varnlib_32.h"
#include "service/ipc_channel.h"
#include "service/ipc_ids.h"
#include "service/varn_api_error.h"
#include "tests/end_to_end/load_fixture.h"
#include "tests/support/log_capture.h"

namespace {

using namespace Qn::Varn::Ipc;
using namespace Qn::Varn::Ipc::RequestId;

constexpr DWORD kStopTimeoutMs = 30000;
constexpr DWORD kClientSlackMs = 120000;
constexpr uint32_t kOk = 0;
constexpr uint32_t kAccepted = 9;  // an asynchronous call that will complete later
constexpr uint32_t kStorageOpen = QnVarnApiError_StorageOpen;

TEST(FaultProcess, ClientsKilledMidTrafficLeaveThePluginServingAndStoppable) {
  LoadTest::AnchoredHost run(L"FaultKill");
  TestSupport::PluginHost& host = run.host;
  const LoadTest::LoadVault& vault = run.vault;
  ASSERT_TRUE(run.Start());
  TestSupport::PluginClient* anchor = run.anchor.get();

  const int seconds = LoadTest::LoadSeconds(6);
  LoadTest::ClientGroup clients(host, vault);
  ASSERT_TRUE(clients.Start(8, seconds));
  // Half of them die at staggered moments, each most likely inside a request.
  for (size_t i = 0; i < clients.size(); i += 2) {
    Sleep(250 + static_cast<DWORD>(i) * 150);
    clients.Kill(i);
  }
  const std::vector<int> codes = clients.Wait(seconds * 1000 + kClientSlackMs);
  for (size_t i = 1; i < codes.size(); i += 2) EXPECT_EQ(codes[i], 0) << "client " << i;
  const LoadTest::Records records = clients.Read();
  EXPECT_TRUE(records.problems.empty()) << records.problems.front();
  EXPECT_EQ(records.done, static_cast<int>(clients.size() / 2));
  // Still serving; the clients lock and open the storage, so either state is fine.
  const uint32_t locked = anchor->Request(kIsLocked, {{"1", "anchor"}});
  EXPECT_TRUE(locked == kStorageOpen || locked == 8) << locked;

  // The killed clients' sessions are still in the table: closing the storage at
  // uninitialize tells their channels, which are gone, and must not hold it up.
  EXPECT_EQ(host.Stop(kStopTimeoutMs), 0);
  EXPECT_TRUE(LoadTest::NothingAcknowledgedIsLost(records, vault));
}

TEST(FaultProcess, ChannelGoneBeforeValidationFailsThatSessionOnly) {
  LoadTest::AnchoredHost run(L"FaultChannel");
  TestSupport::PluginHost& host = run.host;
  TestSupport::LogCapture log(host.Namespace());
  ASSERT_TRUE(run.Start());
  TestSupport::PluginClient* anchor = run.anchor.get();

  // A client that asks for a session from a channel nobody serves, and a process that
  // asks and is gone at once.
  TestSupport::PluginClient ghost(host.Namespace(), BuildChannelName(),
                                  L"Ghost_" + std::to_wstring(GetCurrentProcessId()), false);
  EXPECT_EQ(ghost.Request(kCreateSession, {{"1", "ghost"}}), kOk);
  std::string output;
  EXPECT_EQ(IpcTest::RunCaptured(host.Varnctl() + LR"( send 980 "{\"1\":\"gone\"}")", output), 0);
  EXPECT_EQ(output.rfind("status 0", 0), 0u) << output;
  // Meanwhile the session with a live channel is served, and a new one is confirmed once
  // the validations of the two have given up.
  EXPECT_EQ(anchor->Request(kIsLocked, {{"1", "anchor"}}), kStorageOpen);
  TestSupport::PluginClient late(host.Namespace(), BuildChannelName(),
                                 L"Late_" + std::to_wstring(GetCurrentProcessId()));
  EXPECT_TRUE(late.CreateSession("late", 30000));
  EXPECT_EQ(late.Request(kIsLocked, {{"1", "late"}}), kStorageOpen);
  EXPECT_EQ(ghost.Request(kIsLocked, {{"1", "ghost"}}), 5u);
  const std::vector<std::string> failed = log.LinesWith("Session validation failed");
  EXPECT_EQ(failed.size(), 2u);
  for (const std::string& line : failed) {
    EXPECT_EQ(line, ".W: VarnApiPlugin::CreateSessionNow: Session validation failed: 4");
  }
  EXPECT_EQ(host.Stop(kStopTimeoutMs), 0);
}

TEST(FaultProcess, SessionEndedWhileItsSyncCodeCompletionIsPending) {
  LoadTest::AnchoredHost run(L"FaultSync");
  TestSupport::PluginHost& host = run.host;
  ASSERT_TRUE(run.Start());
  TestSupport::PluginClient* anchor = run.anchor.get();

  TestSupport::PluginClient client(host.Namespace(), BuildChannelName(),
                                   L"Sync_" + std::to_wstring(GetCurrentProcessId()));
  ASSERT_TRUE(client.CreateSession("sync-1"));
  const uint32_t first = client.Request(kGetSyncCode, {{"1", "sync-1"}, {"2", 7}});
  ASSERT_TRUE(first == kOk || first == kAccepted) << first;
  // The session ends before the vault completes (about 100 ms later).
  EXPECT_EQ(client.Request(kDestroySession, {{"1", "sync-1"}}), kOk);

  // Again, with the storage closed before the completion too (it then completes with a
  // failure), and the session ended after that.
  ASSERT_TRUE(client.CreateSession("sync-2"));
  const uint32_t second = client.Request(kEnterSyncCode,
                                         {{"1", "sync-2"}, {"2", 8}, {"3", client.Encode("AAAA-BBBB")}});
  EXPECT_TRUE(second == kOk || second == kAccepted) << second;
  EXPECT_EQ(anchor->Request(kCloseStorage, {{"1", "anchor"}}), kOk);
  EXPECT_EQ(client.Request(kDestroySession, {{"1", "sync-2"}}), kOk);

  Sleep(1000);  // every completion has come by now
  ASSERT_TRUE(host.Running());
  EXPECT_EQ(anchor->Request(kOpenStorage, {{"1", "anchor"}, {"2", anchor->Encode(LoadTest::kPassword)}}),
            kOk);
  // Completions of ended sessions reach nobody; the one that ended after its completion
  // came may have heard it.
  EXPECT_EQ(host.Stop(kStopTimeoutMs), 0);
}

TEST(FaultProcess, HostStoppedMidTrafficEndsInBoundedTimeAndLosesNothing) {
  LoadTest::AnchoredHost run(L"FaultStop");
  TestSupport::PluginHost& host = run.host;
  const LoadTest::LoadVault& vault = run.vault;
  ASSERT_TRUE(run.Start());

  LoadTest::ClientGroup clients(host, vault);
  // A client still waiting for its session when the host goes waits no longer than this.
  ASSERT_TRUE(clients.Start(8, 120, L"--session-wait 5000"));
  Sleep(static_cast<DWORD>(LoadTest::LoadSeconds(2)) * 1000);
  EXPECT_EQ(host.Stop(kStopTimeoutMs), 0);

  // With the plug-in gone every client ends on its first unanswered request, or, when
  // it had not yet got its session, for want of one.
  constexpr int kNoSession = 2;
  constexpr int kUnanswered = 3;
  const std::vector<int> codes = clients.Wait(kClientSlackMs);
  for (size_t i = 0; i < codes.size(); ++i) {
    EXPECT_TRUE(codes[i] == kUnanswered || codes[i] == kNoSession) << "client " << i << ": " << codes[i];
  }
  const LoadTest::Records records = clients.Read();
  for (const std::string& problem : records.problems) {
    EXPECT_EQ(problem.rfind("unanswered", 0), 0u) << problem;
  }
  EXPECT_EQ(QnVarn_IsValidStorage(Qn::Utf16ToUtf8(vault.path()).c_str()), 0u);
  EXPECT_TRUE(LoadTest::NothingAcknowledgedIsLost(records, vault));
}

TEST(FaultProcess, LogFolderRemovedWhileRunning) {
  LoadTest::AnchoredHost run(L"FaultLog");
  TestSupport::PluginHost& host = run.host;
  const LoadTest::LoadVault& vault = run.vault;
  LoadTest::ScopedLogFiles logFiles(host.Namespace());
  ASSERT_TRUE(run.Start());
  TestSupport::PluginClient* anchor = run.anchor.get();

  const int seconds = LoadTest::LoadSeconds(4);
  LoadTest::ClientGroup clients(host, vault);
  ASSERT_TRUE(clients.Start(4, seconds, L"--log"));
  Sleep(1000);
  // The folder goes, as a user cleaning up would remove it: moved away when the files
  // open in it allow that (they are then deleted there), else its files are deleted in
  // place as far as they can be.
  const std::wstring folder = LoadTest::LogFolder(host.Namespace());
  std::wstring moved = folder + L".removed";
  if (!MoveFileW(folder.c_str(), moved.c_str())) moved = folder;
  WIN32_FIND_DATAW found = {};
  HANDLE search = FindFirstFileW((moved + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      DeleteFileW((moved + L"\\" + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }
  RemoveDirectoryW(moved.c_str());

  const std::vector<int> codes = clients.Wait(seconds * 1000 + kClientSlackMs);
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], 0) << "client " << i;
  const LoadTest::Records records = clients.Read();
  EXPECT_TRUE(records.problems.empty()) << records.problems.front();
  EXPECT_EQ(anchor->Request(kDestroySession, {{"1", "anchor"}}), kOk);
  EXPECT_EQ(host.WaitExit(kStopTimeoutMs), 0);
  EXPECT_TRUE(LoadTest::NothingAcknowledgedIsLost(records, vault));
}

}  // namespace
