// The host stand-in when its plug-in crashes: a stack overflow on the plug-in's main
// thread (where a report written on the faulting thread would overflow again) still
// gives the report line and ends the host with the exception code, well within the
// host's own time limit.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "base/unique_resource.h"
#include "tests/support/test_paths.h"
#include "tests/support/unique_name.h"

namespace {

constexpr DWORD kHostEndsWithinMs = 60000;

TEST(DockelHostCrashTest, StackOverflowInThePlugInIsReportedAndEndsTheHost) {
  // The output goes to a file: a host that hangs would keep a pipe open for ever.
  wchar_t folder[MAX_PATH];
  ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
  const std::wstring outputPath = std::wstring(folder) + UniqueName(L"host_crash") + L".txt";
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  Qn::UniqueHandle output(CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr));
  ASSERT_TRUE(output) << GetLastError();

  std::wstring commandLine = L"\"" + ExeDirectory() + L"\\dockel_host.exe\" --plugin \"" +
                             ExeDirectory() + L"\\StackOverflowPlugin_32.dll\" --run-seconds 30";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  PROCESS_INFORMATION info = {};
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                             nullptr, nullptr, &startup, &info))
      << GetLastError();
  CloseHandle(info.hThread);
  Qn::UniqueHandle process(info.hProcess);
  output.reset();

  const bool ended = WaitForSingleObject(process.get(), kHostEndsWithinMs) == WAIT_OBJECT_0;
  if (!ended) TerminateProcess(process.get(), 1);
  DWORD exitCode = 0;
  GetExitCodeProcess(process.get(), &exitCode);
  process.reset();
  std::string text(4096, '\0');
  {
    Qn::UniqueHandle reader(CreateFileW(outputPath.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, 0, nullptr));
    DWORD read = 0;
    if (!reader || !ReadFile(reader.get(), text.data(), static_cast<DWORD>(text.size()), &read,
                             nullptr)) {
      read = 0;
    }
    text.resize(read);
  }
  DeleteFileW(outputPath.c_str());

  ASSERT_TRUE(ended) << "the host still ran after " << kHostEndsWithinMs << " ms:\n" << text;
  EXPECT_EQ(exitCode, static_cast<DWORD>(EXCEPTION_STACK_OVERFLOW)) << text;
  EXPECT_NE(text.find("dockel_host: unhandled exception 0xC00000FD"), std::string::npos)
      << text;
}

}  // namespace
