/*
 * The constructor publishes the action and the arrival event in file-level state under
 * g_actionMutex, then registers the handler. A console signal, or the seam thread calling the same
 * function, runs the action and exits the process. The destructor stops the seam thread first,
 * then unregisters the handler and clears the state.
 */
#include "tools/varnctl/console_interrupt.h"

#include <cstdio>
#include <string>
#include <mutex>

namespace {

std::wstring g_testEventName;  // guarded by g_actionMutex

std::mutex g_actionMutex;                // guards g_action and serialises the handlers
std::function<void()> g_action;  // the live instance's action; empty when none
HANDLE g_arrived = nullptr;      // the live instance's arrived_ event

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // Held until ExitProcess, so a destructor running meanwhile blocks on this mutex and cannot
  // withdraw the action halfway.
  std::lock_guard<std::mutex> lock(g_actionMutex);
  if (!g_action) return FALSE;  // the default handler ends the process
  SetEvent(g_arrived);
  try {
    g_action();
  } catch (...) {
    // Nothing may unwind into the system's handler thread; the exit below still happens.
  }
  std::fflush(nullptr);
  ExitProcess(VarnctlExit::kInterrupted);
}

}  // namespace

ConsoleInterrupt::ConsoleInterrupt(std::function<void()> action)
    : arrived_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  {
    std::lock_guard<std::mutex> lock(g_actionMutex);
    g_action = std::move(action);
    g_arrived = arrived_.get();
  }
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
  std::wstring name;
  {
    std::lock_guard<std::mutex> lock(g_actionMutex);
    name = g_testEventName;
  }
  if (name.empty()) return;
  seamEvent_.reset(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
  stopSeam_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!seamEvent_ || !stopSeam_) return;
  seamThread_ = std::thread([seam = seamEvent_.get(), stop = stopSeam_.get()] {
    const HANDLE events[] = {seam, stop};
    // If both events are set, the lower index wins, so the test's signal beats the stop.
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
      OnConsoleControl(CTRL_C_EVENT);
    }
  });
}

void ConsoleInterrupt::SetTestEventName(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(g_actionMutex);
  g_testEventName = name;
}

ConsoleInterrupt::~ConsoleInterrupt() {
  // Joined without holding g_actionMutex: the seam thread may be waiting for it in
  // OnConsoleControl.
  if (seamThread_.joinable()) {
    SetEvent(stopSeam_.get());
    seamThread_.join();
  }
  SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
  std::lock_guard<std::mutex> lock(g_actionMutex);
  g_action = nullptr;
  g_arrived = nullptr;
}

bool ConsoleInterrupt::Arrived(DWORD timeoutMs) const {
  // The event is manual-reset, so once set it satisfies each later call too.
  return arrived_ && WaitForSingleObject(arrived_.get(), timeoutMs) == WAIT_OBJECT_0;
}
