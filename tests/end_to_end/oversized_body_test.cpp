// End to end: bodies that would make the parser exhaust the 32-bit host (megabytes of
// '[') are refused with status 3 while many arrive at once; the plug-in keeps serving,
// and the host still stops on request.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/plugin_host.h"

namespace {

std::wstring WriteBodyFile(const std::wstring& path, const std::string& body) {
  std::ofstream(path.c_str(), std::ios::binary) << body;
  return path;
}

TEST(OversizedBody, ConcurrentHugeAndDeepBodiesAreRefusedAndTheHostStillStops) {
  TestSupport::PluginHost host(UniqueName(L"Oversized"));
  TestSupport::LogCapture log(host.Namespace());
  ASSERT_TRUE(host.Start(L"--run-seconds 300"));

  wchar_t temp[MAX_PATH] = {};
  ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring stem = std::wstring(temp) + host.Namespace();
  // Above the size limit, and below it but nested far beyond the depth limit.
  const std::wstring huge = WriteBodyFile(stem + L"_huge.json", std::string(4u << 20, '['));
  const std::wstring deep = WriteBodyFile(stem + L"_deep.json", std::string(900u << 10, '['));

  std::vector<IpcTest::Child> clients;
  for (int i = 0; i < 16; ++i) {
    const std::wstring& file = i % 2 == 0 ? huge : deep;
    clients.push_back(IpcTest::StartProcess(host.Varnctl() + L" send 980 --body-file \"" +
                                            file + L"\""));
    ASSERT_TRUE(clients.back().process);
  }
  for (const IpcTest::Child& client : clients) {
    EXPECT_EQ(IpcTest::WaitExit(client, 60000), 0);  // answered, whatever the status
  }
  std::string output;
  EXPECT_EQ(IpcTest::RunCaptured(host.Varnctl() + L" send 980 --body-file \"" + huge + L"\"",
                                 output),
            0);
  EXPECT_EQ(output.substr(0, 8), "status 3") << output;
  EXPECT_EQ(IpcTest::RunCaptured(host.Varnctl() + L" send 999", output), 0);
  EXPECT_EQ(output.substr(0, 8), "status 3") << output;

  EXPECT_EQ(host.Stop(30000), 0);
  EXPECT_EQ(log.LinesWith("exceeds the limit of 1048576 bytes").size(), 9u);
  EXPECT_EQ(log.LinesWith("nesting depth exceeds the limit of 512").size(), 8u);
  DeleteFileW(huge.c_str());
  DeleteFileW(deep.c_str());
}

}  // namespace
