// End to end: dockel_host.exe runs the plug-in and a `varnctl shell` process holds a
// session. Sync becomes available when the namespace's account record is written (the
// shell prints event 2), and a sync code is obtained and entered, each answered 9 with
// its completion printed later.
#include <gtest/gtest.h>

#include <windows.h>

#include <regex>
#include <string>

#include "tests/support/browser_registration_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_host.h"
#include "tests/support/shell_process.h"

namespace {

// Waits for `line` among the lines printed from `from` on, and moves `from` past it.
bool Expect(TestSupport::ShellProcess& shell, size_t& from, const std::string& line) {
  const int index = shell.WaitForLine(line, from);
  if (index < 0) return false;
  from = static_cast<size_t>(index) + 1;
  return true;
}

TEST(SyncEndToEnd, AvailabilityEventThenASyncCodeObtainedAndEntered) {
  TestSupport::SavedBrowserKeys browserKeys;  // the storage create registers the browsers
  TestSupport::PluginHost host(UniqueName(L"SyncE2E"));
  TestSupport::LogCapture log(host.Namespace());
  ASSERT_TRUE(host.Start(L"--run-seconds 300"));
  TestSupport::ShellProcess shell(host.Varnctl() + L" shell --session e2e");
  ASSERT_TRUE(shell.started());
  size_t from = 0;
  ASSERT_TRUE(Expect(shell, from, "session e2e"));

  // One command and the answer expected for it.
  auto command = [&](const std::string& line, const std::string& answer) {
    return shell.Send(line) && Expect(shell, from, answer);
  };
  ASSERT_TRUE(command("create-storage 1000 \"correct horse\"", "status 0"));
  ASSERT_TRUE(command("set-notify-callback", "status 0"));
  ASSERT_TRUE(command("is-sync-enabled", "status 4"));

  // The account component learns the service record.
  host.StandinStores().account().SetString(L"", L"BaseUrl", L"https://sync.example/v1");
  ASSERT_TRUE(Expect(shell, from, "event 2 0"));
  ASSERT_TRUE(command("is-sync-enabled", "status 0"));
  ASSERT_TRUE(command("synchronize", "status 0"));

  ASSERT_TRUE(command("get-sync-code 7", "status 9"));
  const std::string ready = shell.WaitForPrefix("completion 7 ");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      ready, match, std::regex(R"re(completion 7 "([A-Z2-7]{4}(-[A-Z2-7]{4}){3})" 1 0)re")))
      << ready;
  const std::string code = match[1].str();
  ASSERT_TRUE(command("enter-sync-code 8 " + code, "status 9"));
  ASSERT_TRUE(Expect(shell, from, "completion 8 0"));

  EXPECT_EQ(shell.Finish(), 0);
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_TRUE(log.LinesWith(code).empty());  // the sync code never reaches the log
}

}  // namespace
