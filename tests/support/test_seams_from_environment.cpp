#include "tests/support/test_seams_from_environment.h"

#include <windows.h>

#include <chrono>
#include <cwchar>
#include <string>

#include "browser/browser_test_seams.h"
#include "plugin/plugin_test_seams.h"

namespace TestSupport {

namespace {

constexpr DWORD kLongestValue = 512;
constexpr long kLongestRetryPauseMs = 100;

bool ReadVariable(const wchar_t* name, std::wstring& value) {
  wchar_t text[kLongestValue] = {};
  const DWORD length = GetEnvironmentVariableW(name, text, kLongestValue);
  if (length == 0 || length >= kLongestValue) return false;
  value.assign(text, length);
  return true;
}

}  // namespace

void ApplyTestSeamsFromEnvironment() {
  std::wstring value;
  if (ReadVariable(kBrowserKeyPrefixVariable, value)) {
    Qn::Varn::BrowserTestSeams::SetKeyPrefix(value);
  }
  if (ReadVariable(kValidationRetryPauseVariable, value)) {
    wchar_t* end = nullptr;
    const long milliseconds = std::wcstol(value.c_str(), &end, 10);
    if (end == value.c_str() + value.size() && milliseconds >= 0 &&
        milliseconds <= kLongestRetryPauseMs) {
      Qn::Varn::PluginTestSeams::SetValidationRetryPause(std::chrono::milliseconds(milliseconds));
    }
  }
}

}  // namespace TestSupport
