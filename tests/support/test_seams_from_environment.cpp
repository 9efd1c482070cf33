#include "tests/support/test_seams_from_environment.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <string>

#include "browser/browser_test_seams.h"
#include "plugin/plugin_test_seams.h"
#include "standin/vault/test_seams.h"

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

// Runs in the plug-in's initialize, where the vault stand-in has just been loaded. A key
// that does not arrive is told on standard error (the host's output), since the faults
// a test sets there would then be missing.
void HandVaultFailureKey() {
  std::wstring key;
  if (ReadVariable(kVaultFailureKeyVariable, key) && !QnVarnStandinSetFailureKey(key.c_str())) {
    std::fwprintf(stderr, L"test seams: the vault stand-in took no failure key %ls\n",
                  key.c_str());
  }
}

}  // namespace

void ApplyTestSeamsFromEnvironment() {
  Qn::Varn::PluginTestSeams::SetLibrariesLoadedHook(&HandVaultFailureKey);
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
