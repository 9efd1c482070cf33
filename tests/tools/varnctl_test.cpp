// varnctl.exe as a process: what `send` prints and its exit codes, and the usage texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>

#include "product/qn_orb_ipc_32.h"
#include "standin/ipc/ipc_frame.h"
#include "tests/support/ipc_test_util.h"

namespace {

uint32_t __stdcall Answer(uint32_t id, const void* body, uint32_t size, void* message, void*) {
  // Echoes the body with the id as status; id 2 answers without a response.
  if (id != 2 && body != nullptr) QnIPC_MessageSetResponse(message, body, size);
  return id;
}

class VarnctlTest : public testing::Test {
 protected:
  void SetUp() override {
    ns_ = UniqueName(L"Varnctl");
    ASSERT_EQ(QnIPC_RunServer(&server_, ns_.c_str(), L"Target", 4, &Answer, nullptr, 0), QnIPC_Ok);
  }
  void TearDown() override { QnIPC_StopServer(server_); }

  int Varnctl(const std::wstring& arguments, std::string& output) {
    return IpcTest::RunCaptured(L"\"" + ExeDirectory() + L"\\varnctl.exe\" " + arguments,
                                output);
  }

  std::wstring ns_;
  uint32_t server_ = 0;
};

TEST_F(VarnctlTest, SendPrintsStatusAndResponse) {
  const std::wstring target = L"--namespace " + ns_ + L" --channel Target send ";
  std::string output;
  EXPECT_EQ(Varnctl(target + L"7 {\\\"1\\\":\\\"x\\\"}", output), 0);
  EXPECT_EQ(output, "status 7\n{\"1\":\"x\"}\n");
  EXPECT_EQ(Varnctl(target + L"2 {}", output), 0);
  EXPECT_EQ(output, "status 2\n");

  // The body may come from a file, bytes unchanged.
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + ns_ + L".json";
  const char body[] = "{\"1\":\"caf\xC3\xA9\"}";
  HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(handle, body, sizeof(body) - 1, &written, nullptr);
  CloseHandle(handle);
  EXPECT_EQ(Varnctl(target + L"5 --body-file \"" + file + L"\"", output), 0);
  EXPECT_EQ(output, std::string("status 5\n") + body + "\n");
  DeleteFileW(file.c_str());
}

TEST_F(VarnctlTest, ExitCodesForUnreachableTargetsAndWrongUsage) {
  std::string output;
  EXPECT_EQ(Varnctl(L"--namespace " + ns_ + L" --channel Missing send 7", output), 2);
  EXPECT_EQ(Varnctl(L"--namespace " + ns_ + L"_none send 7", output), 2);
  for (const wchar_t* wrong : {L"", L"bogus", L"send", L"send x7", L"send 4294967296",
                               L"send 7 {} extra", L"send 7 --body-file", L"listen extra",
                               L"register-product extra", L"status extra"}) {
    EXPECT_EQ(Varnctl(wrong, output), 1) << testing::PrintToString(std::wstring(wrong));
  }
  for (const wchar_t* help : {L"--help", L"send --help", L"listen --help",
                              L"register-product --help", L"status --help"}) {
    EXPECT_EQ(Varnctl(help, output), 0);
    EXPECT_EQ(output.rfind("usage: varnctl", 0), 0u) << output;
  }
}

TEST_F(VarnctlTest, BodyBeyondTheFrameLimitIsAUsageErrorNotAnUnreachablePlugIn) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring file = std::wstring(temp) + ns_ + L"_big.json";
  {
    std::ofstream out(file.c_str(), std::ios::binary);
    const std::string big(QnIpcStandin::kMaxPayloadBytes + 1, ' ');
    out.write(big.data(), static_cast<std::streamsize>(big.size()));
    ASSERT_TRUE(out.good());
  }
  std::string output;
  const int code = Varnctl(L"--namespace " + ns_ + L" --channel Target send 7 --body-file \"" +
                               file + L"\"",
                           output);
  DeleteFileW(file.c_str());
  EXPECT_EQ(code, 1);
  EXPECT_NE(output.find("refused the request"), std::string::npos) << output;
  EXPECT_EQ(output.find("could not be reached"), std::string::npos) << output;
}

}  // namespace
