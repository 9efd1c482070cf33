// End to end: dockel_host.exe runs the plug-in and a `varnctl shell` process holds a
// session. Sync becomes available when the namespace's account record is written (the
// shell prints event 2), and a sync code is obtained and entered, each answered 9 with
// its completion printed later.
#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_resource.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_host.h"

namespace {

constexpr DWORD kWaitLimitMs = 30000;

// A child process whose standard input the test writes line by line while a thread
// collects its standard output; Expect waits for the next output that matches.
class ShellProcess {
 public:
  explicit ShellProcess(const std::wstring& commandLine) {
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, &inherit, 0)) return;
    Qn::UniqueHandle inputRead(read);
    input_.reset(write);
    if (!CreatePipe(&read, &write, &inherit, 0)) return;
    Qn::UniqueHandle outputRead(read);
    Qn::UniqueHandle outputWrite(write);
    SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(outputRead.get(), HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inputRead.get();
    startup.hStdOutput = outputWrite.get();
    startup.hStdError = outputWrite.get();
    PROCESS_INFORMATION info = {};
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &info)) {
      return;
    }
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    reader_ = std::thread([this, output = std::move(outputRead)] {
      char buffer[1024];
      DWORD count = 0;
      while (ReadFile(output.get(), buffer, sizeof(buffer), &count, nullptr) && count != 0) {
        std::lock_guard lock(mutex_);
        output_.append(buffer, count);
        changed_.notify_all();
      }
    });
  }
  ~ShellProcess() {
    input_.reset();
    if (process_ && WaitForSingleObject(process_.get(), kWaitLimitMs) != WAIT_OBJECT_0) {
      TerminateProcess(process_.get(), 1);
    }
    if (reader_.joinable()) reader_.join();
  }
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  bool started() const { return static_cast<bool>(process_); }

  void Send(const std::string& line) {
    const std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(input_.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  // Waits for output after the previous match that matches `pattern`; the match and its
  // groups, or nothing when none came.
  std::vector<std::string> Expect(const std::string& pattern) {
    const std::regex expression(pattern);
    std::unique_lock lock(mutex_);
    std::vector<std::string> groups;
    changed_.wait_for(lock, std::chrono::milliseconds(kWaitLimitMs), [&] {
      const std::string unseen = output_.substr(cursor_);
      std::smatch match;
      if (!std::regex_search(unseen, match, expression)) return false;
      for (const auto& group : match) groups.push_back(group.str());
      cursor_ += static_cast<size_t>(match.position(0) + match.length(0));
      return true;
    });
    return groups;
  }
  // Ends the input and returns the exit code (-1 when the process did not end).
  int Finish() {
    input_.reset();
    if (WaitForSingleObject(process_.get(), kWaitLimitMs) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return static_cast<int>(code);
  }
  std::string Output() {
    std::lock_guard lock(mutex_);
    return output_;
  }

 private:
  Qn::UniqueHandle process_;
  Qn::UniqueHandle input_;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;  // guarded by mutex_
  size_t cursor_ = 0;  // where the next Expect starts searching
};

TEST(SyncEndToEnd, AvailabilityEventThenASyncCodeObtainedAndEntered) {
  TestSupport::PluginHost host(IpcTest::UniqueNamespace(L"SyncE2E"));
  TestSupport::LogCapture log(host.Namespace());
  ASSERT_TRUE(host.Start(L"--run-seconds 300"));
  ShellProcess shell(host.Varnctl() + L" shell --session e2e");
  ASSERT_TRUE(shell.started());
  ASSERT_FALSE(shell.Expect("session e2e").empty()) << shell.Output();

  shell.Send("create-storage 1000 \"correct horse\"");
  ASSERT_FALSE(shell.Expect("status 0").empty()) << shell.Output();
  shell.Send("set-notify-callback");
  ASSERT_FALSE(shell.Expect("status 0").empty()) << shell.Output();
  shell.Send("is-sync-enabled");
  ASSERT_FALSE(shell.Expect("status 4").empty()) << shell.Output();

  // The account component learns the service record.
  host.StandinStores().account().SetString(L"", L"BaseUrl", L"https://sync.example/v1");
  ASSERT_FALSE(shell.Expect("event 2 0").empty()) << shell.Output();
  shell.Send("is-sync-enabled");
  ASSERT_FALSE(shell.Expect("status 0").empty()) << shell.Output();
  shell.Send("synchronize");
  ASSERT_FALSE(shell.Expect("status 0").empty()) << shell.Output();

  shell.Send("get-sync-code 7");
  ASSERT_FALSE(shell.Expect("status 9").empty()) << shell.Output();
  const std::vector<std::string> ready = shell.Expect("completion 7 \"([A-Z2-7]{4}(-[A-Z2-7]{4}){3})\" 1 0");
  ASSERT_FALSE(ready.empty()) << shell.Output();
  const std::string code = ready[1];
  shell.Send("enter-sync-code 8 " + code);
  ASSERT_FALSE(shell.Expect("status 9").empty()) << shell.Output();
  ASSERT_FALSE(shell.Expect("completion 8 0").empty()) << shell.Output();

  EXPECT_EQ(shell.Finish(), 0);
  EXPECT_EQ(host.Stop(), 0);
  EXPECT_TRUE(log.LinesWith(code).empty());  // the sync code never reaches the log
}

}  // namespace
