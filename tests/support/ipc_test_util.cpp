/*
 * Gives the IPC tests a way to act below the client library: they set the install path in the
 * registry, open a server's pipe directly, send hand-built frames and see whether the server hangs
 * up. It also starts child processes and collects their output and exit codes. Pipe handles are
 * opened for overlapped I/O, so the raw reads and writes work with an event and a time limit.
 * Failures come back as an empty handle, false or -1, for the test to judge.
 */
#include "tests/support/ipc_test_util.h"

#include "platform/product_registry.h"

#include <atomic>
#include <thread>

#include "standin/ipc/ipc_frame.h"
#include "standin/ipc/pipe_io.h"

namespace IpcTest {

ScopedInstallPath::ScopedInstallPath(const std::wstring& ns, const std::wstring& path, DWORD type)
    : ns_(ns), productKey_(HKEY_LOCAL_MACHINE, Qn::ProductKeyPath(ns), KEY_WOW64_32KEY) {
  Set(path, type);
}

// Can be called again during a test to replace the path. The size includes the terminating NUL, as
// registry strings need.
void ScopedInstallPath::Set(const std::wstring& path, DWORD type) {
  productKey_.SetRaw(L"", L"InstallPath", type, path.c_str(),
                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t)));
}

ScopedInstallPath::~ScopedInstallPath() {
  // The product key, then its namespace key when nothing else of the test is left in it
  // (productKey_ then finds nothing to remove).
  const std::wstring productKey = Qn::ProductKeyPath(ns_);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, productKey.c_str(), KEY_WOW64_32KEY, 0);
  // Cuts the last component, so "...\RB\<ns>\Ambrel" becomes "...\RB\<ns>". RegDeleteKeyExW
  // refuses a key that still has subkeys, which is what spares a namespace key in use.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, productKey.substr(0, productKey.rfind(L'\\')).c_str(),
                  KEY_WOW64_32KEY, 0);
}

Qn::UniqueHandle OpenRawPipe(const std::wstring& ns, const std::wstring& channel, DWORD qos) {
  const std::wstring name = QnIpcStandin::PipeName(ns.c_str(), channel.c_str());
  for (int attempt = 0; attempt < 100; ++attempt) {
    HANDLE pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | qos,
                              nullptr);
    if (pipe != INVALID_HANDLE_VALUE) return Qn::UniqueHandle(pipe);
    // Only a busy pipe is worth another try; a missing one ends the loop at once.
    if (GetLastError() != ERROR_PIPE_BUSY) break;
    // A free instance may be taken by another client before the next CreateFileW, hence the loop.
    // With 100 tries of up to 100 ms each it gives up after about 10 seconds.
    WaitNamedPipeW(name.c_str(), 100);
  }
  return {};
}

bool WriteRaw(HANDLE pipe, const void* bytes, uint32_t size) {
  Qn::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  return QnIpcStandin::WriteExact(pipe, event.get(), nullptr, bytes, size,
                                  GetTickCount64() + 5000);
}

bool ServerClosed(HANDLE pipe, DWORD timeoutMs) {
  Qn::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  uint8_t byte = 0;
  OVERLAPPED overlapped = {};
  overlapped.hEvent = event.get();
  DWORD read = 0;
  // The byte read is consumed, so a test that wants the reply must read it before asking this.
  if (ReadFile(pipe, &byte, 1, &read, &overlapped)) return false;  // data: not closed
  DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    if (WaitForSingleObject(event.get(), timeoutMs) != WAIT_OBJECT_0) {
      CancelIo(pipe);
      // Waits for the cancelled read to finish, because it still refers to overlapped and byte on
      // this stack frame.
      GetOverlappedResult(pipe, &overlapped, &read, TRUE);
      return false;
    }
    if (GetOverlappedResult(pipe, &overlapped, &read, FALSE)) return false;
    error = GetLastError();
  }
  return error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED ||
         error == ERROR_NO_DATA;
}

std::vector<uint8_t> RequestFrame(uint32_t id, const std::wstring& sender, const std::string& body) {
  QnIpcStandin::RequestHeader header = {QnIpcStandin::kFrameMagic, QnIpcStandin::kKindRequest, id,
                                        static_cast<uint32_t>(sender.size()),
                                        static_cast<uint32_t>(body.size())};
  const size_t senderBytes = sender.size() * sizeof(wchar_t);
  std::vector<uint8_t> frame(sizeof(header) + senderBytes + body.size());
  memcpy(frame.data(), &header, sizeof(header));
  if (senderBytes != 0) memcpy(frame.data() + sizeof(header), sender.data(), senderBytes);
  if (!body.empty()) memcpy(frame.data() + sizeof(header) + senderBytes, body.data(), body.size());
  return frame;
}

Child StartProcess(const std::wstring& commandLine) {
  Child child;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info = {};
  // A copy, because CreateProcessW may write into the command line it is given.
  std::wstring line = commandLine;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    return child;
  }
  CloseHandle(info.hThread);
  child.process.reset(info.hProcess);
  child.processId = info.dwProcessId;
  return child;
}

int RunCaptured(const std::wstring& commandLine, std::string& output, DWORD timeoutMs,
                const std::string* input) {
  output.clear();
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE readRaw = nullptr;
  HANDLE writeRaw = nullptr;
  if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return -1;
  Qn::UniqueHandle readEnd(readRaw);
  Qn::UniqueHandle writeEnd(writeRaw);
  // The child must inherit just its own end of the pipe, so this process's end is taken out of
  // inheritance.
  SetHandleInformation(readEnd.get(), HANDLE_FLAG_INHERIT, 0);
  Qn::UniqueHandle inputRead;
  Qn::UniqueHandle inputWrite;
  if (input != nullptr) {
    if (!CreatePipe(&readRaw, &writeRaw, &inherit, 0)) return -1;
    inputRead.reset(readRaw);
    inputWrite.reset(writeRaw);
    // If the child inherited this write end too, it would hold its own input open and never see it
    // end.
    SetHandleInformation(inputWrite.get(), HANDLE_FLAG_INHERIT, 0);
  }
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input != nullptr ? inputRead.get() : GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = writeEnd.get();
  startup.hStdError = writeEnd.get();
  PROCESS_INFORMATION info = {};
  std::wstring line = commandLine;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    return -1;
  }
  CloseHandle(info.hThread);
  Qn::UniqueHandle process(info.hProcess);
  // Must happen before the read loop: while this process kept a write end open, the loop would not
  // see the output end.
  writeEnd.reset();  // the child holds the only write end now
  inputRead.reset();  // and the only read end of its input
  // The input is written beside the reading of the output, so neither pipe can fill up
  // and stall the child; a child that ends early breaks the input pipe.
  std::thread writer([&] {
    if (!inputWrite) return;
    DWORD written = 0;
    if (!input->empty()) {
      WriteFile(inputWrite.get(), input->data(), static_cast<DWORD>(input->size()), &written,
                nullptr);
    }
    // Closing the pipe is what tells the child that its input is over, also when the input is
    // empty.
    inputWrite.reset();
  });
  char buffer[4096];
  DWORD read = 0;
  // Ends when the last write end is closed, which ReadFile reports as a failure with a broken
  // pipe.
  while (ReadFile(readEnd.get(), buffer, sizeof(buffer), &read, nullptr) && read != 0) {
    output.append(buffer, read);
  }
  writer.join();
  if (WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.get(), 1);
    return -1;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  return static_cast<int>(code);
}

// Leaves a process that is still running alone. A child that never started gives -1 as well.
int WaitExit(const Child& child, DWORD timeoutMs) {
  if (!child.process) return -1;
  if (WaitForSingleObject(child.process.get(), timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(child.process.get(), &code);
  return static_cast<int>(code);
}

}  // namespace IpcTest
