// The host stand-in as a process: started without a time limit, it runs the plug-in
// until its stop event is set, then uninitialises and destroys it and exits 0.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_paths.h"

namespace {

TEST(DockelHostTest, StopEventEndsARunWithoutTimeLimit) {
  std::wstring commandLine = L"\"" + ExeDirectory() + L"\\dockel_host.exe\" --namespace default";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &startup, &process))
      << GetLastError();
  CloseHandle(process.hThread);

  // The host creates its event before it loads the plug-in; wait until it exists.
  const std::wstring eventName = L"Local\\DockelHostStop_" + std::to_wstring(process.dwProcessId);
  HANDLE stopEvent = nullptr;
  for (int attempt = 0; attempt < 200 && stopEvent == nullptr; ++attempt) {
    stopEvent = OpenEventW(EVENT_MODIFY_STATE, FALSE, eventName.c_str());
    if (stopEvent == nullptr) Sleep(25);
  }
  ASSERT_NE(stopEvent, nullptr);
  // Still running: no time limit was given.
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 300), static_cast<DWORD>(WAIT_TIMEOUT));
  SetEvent(stopEvent);
  CloseHandle(stopEvent);

  ASSERT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
  DWORD exitCode = 1234;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  EXPECT_EQ(exitCode, 0u);
}

}  // namespace
