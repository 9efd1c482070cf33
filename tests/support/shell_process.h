// ShellProcess: `varnctl shell` as a child process that a test talks to line by line,
// as a user at a terminal would: it writes command lines to the shell's standard input
// and waits for lines of its standard output. Output is collected by a thread of its
// own; the child is ended (input closed, then killed if need be) on destruction.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_resource.h"

namespace TestSupport {

class ShellProcess {
 public:
  // Starts `commandLine` (a full varnctl command line ending in "shell ...").
  explicit ShellProcess(const std::wstring& commandLine);
  ~ShellProcess();
  ShellProcess(const ShellProcess&) = delete;
  ShellProcess& operator=(const ShellProcess&) = delete;

  bool started() const { return process_.valid(); }
  // Writes one line (a newline is added).
  bool Send(const std::string& line);
  // Waits until an output line equal to `line` has come after the first `from` lines;
  // returns its index, or -1 after `timeoutMs`.
  int WaitForLine(const std::string& line, size_t from = 0, DWORD timeoutMs = 30000);
  // Waits for a line that starts with `prefix`; its text, or "" after `timeoutMs`.
  std::string WaitForPrefix(const std::string& prefix, DWORD timeoutMs = 30000);
  std::vector<std::string> Lines() const;
  // Closes the shell's input (its end of input ends the session) and waits for its exit
  // code; -1 when it did not end within `timeoutMs`.
  int Finish(DWORD timeoutMs = 30000);

 private:
  void ReadOutput();

  Qn::UniqueHandle process_;
  Qn::UniqueHandle input_;
  Qn::UniqueHandle output_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;  // guarded by mutex_
  std::string partial_;             // reader thread only
  bool ended_ = false;              // guarded by mutex_
};

}  // namespace TestSupport
