// The desktop application's stand-in as the launch tests use it: a copy in a folder of
// the test's own, with spaces and a non-ASCII letter in its path, records each command
// line it is started with as one UTF-8 line beside itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/encoding.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/scoped_test_key.h"

namespace {

constexpr DWORD kExitTimeoutMs = 30000;

// A folder under the temporary folder holding one copy of the stand-in; removed again.
class AppCopy {
 public:
  AppCopy() {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + UniqueName(L"App stand-in \u00e9");
    CreateDirectoryW(folder_.c_str(), nullptr);
    exe_ = folder_ + L"\\My App.exe";
    copied_ = CopyFileW((ExeDirectory() + L"\\varn_app_standin.exe").c_str(), exe_.c_str(), TRUE);
  }
  ~AppCopy() {
    DeleteFileW(record().c_str());
    DeleteFileW(exe_.c_str());
    RemoveDirectoryW(folder_.c_str());
  }
  AppCopy(const AppCopy&) = delete;
  AppCopy& operator=(const AppCopy&) = delete;

  bool copied() const { return copied_ != FALSE; }
  const std::wstring& exe() const { return exe_; }
  std::wstring record() const { return exe_ + L".commandline.txt"; }

  std::string ReadRecord() const {
    std::ifstream in(record().c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::wstring folder_;
  std::wstring exe_;
  BOOL copied_ = FALSE;
};

TEST(AppStandinTest, AppendsEachCommandLineAsOneUtf8Line) {
  AppCopy app;
  ASSERT_TRUE(app.copied());
  const std::wstring first = L"\"" + app.exe() + L"\" --run_dotnet_app Varn";
  const std::wstring second =
      L"\"" + app.exe() + L"\" --run_dotnet_app Main --dotnet_app_params e30=";
  for (const std::wstring& line : {first, second}) {
    IpcTest::Child child = IpcTest::StartProcess(line);
    ASSERT_TRUE(child.process);
    EXPECT_EQ(IpcTest::WaitExit(child, kExitTimeoutMs), 0);
  }
  EXPECT_EQ(app.ReadRecord(), Qn::Utf16ToUtf8(first) + "\n" + Qn::Utf16ToUtf8(second) + "\n");
}

}  // namespace
