// Helpers shared by the IPC tests: unique namespaces, the install-path registry key of a
// namespace (created for one test, removed again), the test exe's folder, raw pipe
// connections for malformed traffic, and child processes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/unique_resource.h"
#include "tests/support/test_paths.h"
#include "tests/support/scoped_test_key.h"
#include "tests/support/unique_name.h"

namespace IpcTest {

// HKLM "SOFTWARE\Quillon\RB\<ns>\Ambrel" in the 32-bit view with "InstallPath" = path
// (REG_SZ, or REG_EXPAND_SZ when asked); deleted with its namespace key when destroyed.
class ScopedInstallPath {
 public:
  ScopedInstallPath(const std::wstring& ns, const std::wstring& path, DWORD type = REG_SZ);
  ~ScopedInstallPath();
  ScopedInstallPath(const ScopedInstallPath&) = delete;
  ScopedInstallPath& operator=(const ScopedInstallPath&) = delete;
  void Set(const std::wstring& path, DWORD type = REG_SZ);

 private:
  std::wstring ns_;
  ScopedTestKey productKey_;
};

// Opens the pipe of (ns, channel) directly; `qos` is the SECURITY_* quality of service.
Qn::UniqueHandle OpenRawPipe(const std::wstring& ns, const std::wstring& channel,
                             DWORD qos = SECURITY_IDENTIFICATION);
bool WriteRaw(HANDLE pipe, const void* bytes, uint32_t size);
// True when the server closed the connection within `timeoutMs` (read ends the pipe).
bool ServerClosed(HANDLE pipe, DWORD timeoutMs);
// A well-formed request frame.
std::vector<uint8_t> RequestFrame(uint32_t id, const std::wstring& sender, const std::string& body);

// Starts `commandLine` with its output discarded; the process handle and id.
struct Child {
  Qn::UniqueHandle process;
  DWORD processId = 0;
};
Child StartProcess(const std::wstring& commandLine);
// Runs `commandLine` to its end (at most `timeoutMs`) and returns its exit code (-1 when
// it could not start or did not end), with its standard output in `output`. With
// `input`, the child's standard input is a pipe that holds those bytes and then ends;
// without, the child shares this process's standard input.
int RunCaptured(const std::wstring& commandLine, std::string& output, DWORD timeoutMs = 30000,
                const std::string* input = nullptr);

// Exit code after waiting up to `timeoutMs`, or -1 when it did not end.
int WaitExit(const Child& child, DWORD timeoutMs);

}  // namespace IpcTest
