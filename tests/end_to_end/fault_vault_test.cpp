// Faults of the vault under real processes: the vault library answering failures at
// random (its failure switch, in a key of this test's own that the host inherits) while
// load clients run, and the storage file made read-only while it is open. The plug-in
// survives each, stops in bounded time, and every acknowledged add is in the file.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>

#include "platform/encoding.h"
#include "product/qn_varnlib_32.h"
#include "service/ipc_ids.h"
#include "service/varn_api_error.h"
#include "tests/end_to_end/load_fixture.h"

namespace {

using namespace Qn::Varn::Ipc;
using namespace Qn::Varn::Ipc::RequestId;

constexpr DWORD kStopTimeoutMs = 30000;
constexpr DWORD kClientSlackMs = 120000;
constexpr uint32_t kOk = 0;
constexpr uint32_t kStorageOpen = QnVarnApiError_StorageOpen;

TEST(FaultVault, FailuresAtRandomLeaveThePluginServingAndLoseNothingAcknowledged) {
  // The functions the load's requests reach, and codes the library may answer.
  static constexpr const wchar_t* kFunctions[] = {
      L"QnVarn_AddEntry",        L"QnVarn_GetEntry",          L"QnVarn_GetEntryList",
      L"QnVarn_UpdateEntry",     L"QnVarn_GetEntriesByUrl",   L"QnVarn_OpenStorage",
      L"QnVarn_CloseStorage",    L"QnVarn_IsValidStorage",    L"QnVarn_GetSecureSetting",
      L"QnVarn_SetNotifyCallback", L"ReplaceStorageFile"};
  static constexpr DWORD kCodes[] = {1, 4, 6, 7, 8, 15, 16};

  LoadTest::ScopedFailureSwitch failures;
  LoadTest::AnchoredHost run(L"FaultVault");
  TestSupport::PluginHost& host = run.host;
  const LoadTest::LoadVault& vault = run.vault;
  ASSERT_TRUE(run.Start());
  TestSupport::PluginClient* anchor = run.anchor.get();
  // The switch reaches the host's vault: a failure set here is answered there.
  failures.Set(L"QnVarn_GetEntryList", 1);
  EXPECT_NE(anchor->Request(kGetEntryList, {{"1", "anchor"}}), kOk)
      << "the host's vault does not read this test's failure switch";
  failures.Clear(L"QnVarn_GetEntryList");
  ASSERT_EQ(anchor->Request(kGetEntryList, {{"1", "anchor"}}), kOk);

  const int seconds = LoadTest::LoadSeconds(6);
  LoadTest::ClientGroup clients(host, vault);
  ASSERT_TRUE(clients.Start(8, seconds, L"--lenient"));
  std::mt19937 random(GetCurrentProcessId());
  const ULONGLONG end = GetTickCount64() + seconds * 1000ull;
  while (GetTickCount64() < end) {
    const wchar_t* function = kFunctions[random() % std::size(kFunctions)];
    failures.Set(function, kCodes[random() % std::size(kCodes)]);
    Sleep(30 + random() % 70);
    failures.Clear(function);
  }
  for (const wchar_t* function : kFunctions) failures.Clear(function);

  const std::vector<int> codes = clients.Wait(seconds * 1000 + kClientSlackMs);
  for (size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i], 0) << "client " << i;
  const LoadTest::Records records = clients.Read();
  EXPECT_TRUE(records.problems.empty()) << records.problems.front();
  ASSERT_TRUE(host.Running()) << "host exit code " << host.WaitExit(0);
  // Still serving: the anchor's session answers (the storage may have been closed
  // underneath by a failed close, so either state is fine).
  const uint32_t locked = anchor->Request(kIsLocked, {{"1", "anchor"}});
  EXPECT_TRUE(locked == 7 || locked == 8) << locked;

  EXPECT_EQ(host.Stop(kStopTimeoutMs), 0);
  EXPECT_TRUE(LoadTest::NothingAcknowledgedIsLost(records, vault));
}

TEST(FaultVault, ReadOnlyStorageFileLosesNothingAcknowledged) {
  LoadTest::AnchoredHost run(L"FaultReadOnly");
  TestSupport::PluginHost& host = run.host;
  const LoadTest::LoadVault& vault = run.vault;
  ASSERT_TRUE(run.Start());
  TestSupport::PluginClient* anchor = run.anchor.get();

  LoadTest::Records records;
  auto add = [&](const std::string& title) {
    std::string response;
    const nlohmann::json entry = {{"title", title}, {"password", "pw"}};
    const uint32_t status =
        anchor->Request(kAddEntry, {{"1", "anchor"}, {"2", entry.dump()}}, &response);
    if (status == kOk) {
      records.added[nlohmann::json::parse(response).value("id", std::string())] = title;
    }
    return status;
  };
  EXPECT_EQ(add("before"), kOk);
  ASSERT_TRUE(SetFileAttributesW(vault.path().c_str(), FILE_ATTRIBUTE_READONLY));
  // Windows refuses to replace a read-only file, Wine replaces it: either the write is
  // acknowledged (and must then be in the file at the end) or refused, and then the
  // open storage does not hold it either.
  const uint32_t whileReadOnly = add("while-read-only");
  EXPECT_EQ(anchor->Request(kIsLocked, {{"1", "anchor"}}), kStorageOpen);
  std::string list;
  EXPECT_EQ(anchor->Request(kGetEntryList, {{"1", "anchor"}}, &list), kOk);
  EXPECT_EQ(list.find("while-read-only") != std::string::npos, whileReadOnly == kOk)
      << whileReadOnly;

  ASSERT_TRUE(SetFileAttributesW(vault.path().c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(add("after"), kOk);
  EXPECT_EQ(host.Stop(kStopTimeoutMs), 0);
  EXPECT_TRUE(LoadTest::NothingAcknowledgedIsLost(records, vault));
  EXPECT_GE(records.added.size(), 2u);
}

}  // namespace
