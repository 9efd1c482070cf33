// ConsoleInterrupt: what varnctl does on Ctrl+C, Ctrl+Break, closing the console, logoff
// and shutdown while it holds something the plug-in keeps for it (a session).
//
// While an instance lives, the console's control handler runs its action once, on the
// handler's own thread, and then ends the process with exit code 130 (the shells' code
// for an interrupted program) without returning to the interrupted thread. The action
// must be quick (Windows ends a closing console's processes after about five seconds)
// and must not wait for locks the interrupted thread may hold. A second signal while the
// action runs waits for the first to end the process. One instance at a time.
//
// Test seam (set in-process, by varnctl's test build only: tests/tools/): when
// SetTestEventName has named an event, its signal is handled as a Ctrl+C (Wine delivers
// no console control event to a process without a console, which is how tests start
// varnctl). The shipped varnctl never names one.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "base/unique_resource.h"
#include "tools/varnctl/varnctl_exit_codes.h"

class ConsoleInterrupt {
 public:
  explicit ConsoleInterrupt(std::function<void()> action);
  ~ConsoleInterrupt();

  // The event an instance made later treats as a Ctrl+C; empty: none (the default).
  static void SetTestEventName(const std::wstring& name);

  // True when a signal arrives within `timeout` (or has arrived): the process is ending.
  // A console read that Ctrl+C aborts returns before the handler thread runs; the reader
  // asks here rather than taking the aborted read for the end of input.
  [[nodiscard]] bool Arrived(DWORD timeoutMs) const;
  ConsoleInterrupt(const ConsoleInterrupt&) = delete;
  ConsoleInterrupt& operator=(const ConsoleInterrupt&) = delete;

 private:
  Qn::UniqueHandle arrived_;    // set by the handler before it runs the action
  Qn::UniqueHandle seamEvent_;  // the test's event, when one is named
  Qn::UniqueHandle stopSeam_;   // ends the seam's thread
  std::thread seamThread_;
};
