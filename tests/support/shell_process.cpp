/*
 * Runs a command-line program with its standard streams on two pipes, so that a test can send it
 * lines and wait for its replies. A reader thread splits the output into lines under a mutex and
 * notifies the waiting methods after each chunk and at the end. Closing the input is the signal to
 * finish, so nothing can be sent after that.
 */
#include "tests/support/shell_process.h"

#include <chrono>

namespace TestSupport {

ShellProcess::ShellProcess(const std::wstring& commandLine) {
  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, &inherit, 0)) return;
  Qn::UniqueHandle childInput(inRead);
  input_.reset(inWrite);
  if (!CreatePipe(&outRead, &outWrite, &inherit, 0)) return;
  Qn::UniqueHandle childOutput(outWrite);
  output_.reset(outRead);
  // The child must not inherit the parent's ends. If it held a copy of the input's write end,
  // closing input_ would not give it end of file.
  SetHandleInformation(input_.get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(output_.get(), HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = childInput.get();
  startup.hStdOutput = childOutput.get();
  startup.hStdError = childOutput.get();
  PROCESS_INFORMATION info = {};
  // CreateProcessW may write into the command line, so it gets a modifiable copy.
  std::wstring line = commandLine;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &info)) {
    return;
  }
  Qn::UniqueHandle thread(info.hThread);
  process_.reset(info.hProcess);
  // Started only once the process exists. The child's pipe ends close when the constructor
  // returns, which lets the reader see the end of output after the last process holding them has
  // gone.
  reader_ = std::thread([this] { ReadOutput(); });
}

ShellProcess::~ShellProcess() {
  if (process_ && Finish(30000) == -1) TerminateProcess(process_.get(), 1);
  // A std::thread destroyed while joinable terminates the program, and the reader uses members of
  // this object, so it is joined here.
  if (reader_.joinable()) reader_.join();
}

void ShellProcess::ReadOutput() {
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(output_.get(), buffer, sizeof(buffer), &read, nullptr) && read != 0) {
    std::lock_guard lock(mutex_);
    // A chunk can end in mid-line, so partial_ carries the rest over to the next read. "ab\r\ncd"
    // stores "ab" and keeps "cd" until a newline or the end of output.
    for (DWORD i = 0; i < read; ++i) {
      if (buffer[i] == '\n') {
        if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
        lines_.push_back(partial_);
        partial_.clear();
      } else {
        partial_.push_back(buffer[i]);
      }
    }
    changed_.notify_all();
  }
  std::lock_guard lock(mutex_);
  if (!partial_.empty()) lines_.push_back(partial_);
  ended_ = true;
  changed_.notify_all();
}

bool ShellProcess::Send(const std::string& line) {
  if (!input_) return false;
  const std::string text = line + "\n";
  DWORD written = 0;
  return WriteFile(input_.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                   nullptr) &&
         written == text.size();
}

int ShellProcess::WaitForLine(const std::string& line, size_t from, DWORD timeoutMs) {
  std::unique_lock lock(mutex_);
  int found = -1;
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    // Lines are searched before ended_ is checked, so a match in the last output is still found.
    // Passing the returned index plus 1 as `from` continues behind that match.
    for (size_t i = from; i < lines_.size(); ++i) {
      if (lines_[i] == line) {
        found = static_cast<int>(i);
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::string ShellProcess::WaitForPrefix(const std::string& prefix, DWORD timeoutMs) {
  std::unique_lock lock(mutex_);
  std::string found;
  changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const std::string& line : lines_) {
      // rfind with position 0 tests the start of the line alone. The earliest matching line wins;
      // an empty result means timeout or end of output.
      if (line.rfind(prefix, 0) == 0) {
        found = line;
        return true;
      }
    }
    return ended_;
  });
  return found;
}

std::vector<std::string> ShellProcess::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

int ShellProcess::Finish(DWORD timeoutMs) {
  // Gives the child end of file on its standard input; a child that reads until then can exit by
  // itself. A later call may wait again.
  input_.reset();
  if (!process_) return -1;
  if (WaitForSingleObject(process_.get(), timeoutMs) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return static_cast<int>(code);
}

}  // namespace TestSupport
