// varnctl's test build (varnctl_testbuild.exe): the shipped varnctl, and at start its
// test seam from the test's environment: VARNCTL_INTERRUPT_EVENT names an event whose
// signal varnctl takes for a Ctrl+C (console_interrupt.h). Never shipped.
#include <windows.h>

#include <string>

#include "tools/varnctl/console_interrupt.h"

namespace {

constexpr DWORD kLongestEventName = 256;

bool NameTestInterruptEvent() {
  wchar_t name[kLongestEventName] = {};
  const DWORD length = GetEnvironmentVariableW(L"VARNCTL_INTERRUPT_EVENT", name, kLongestEventName);
  if (length == 0 || length >= kLongestEventName) return false;
  ConsoleInterrupt::SetTestEventName(std::wstring(name, length));
  return true;
}

[[maybe_unused]] const bool g_seamNamed = NameTestInterruptEvent();

}  // namespace
