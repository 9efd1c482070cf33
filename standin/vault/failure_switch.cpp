#include "standin/vault/failure_switch.h"

#include <windows.h>

#include <string>

namespace VaultStandin {
namespace {

std::wstring SwitchKey() {
  wchar_t buffer[512];
  const DWORD length = GetEnvironmentVariableW(FailureSwitch::kKeyVariable, buffer, 512);
  if (length == 0 || length >= 512) return FailureSwitch::kDefaultKey;
  return std::wstring(buffer, length);
}

}  // namespace

QnVarnResult FailureSwitch::Check(const wchar_t* name) {
  DWORD value = 0;
  DWORD size = sizeof(value);
  if (RegGetValueW(HKEY_CURRENT_USER, SwitchKey().c_str(), name, RRF_RT_REG_DWORD, nullptr,
                   &value, &size) != ERROR_SUCCESS) {
    return 0;
  }
  return value;
}

}  // namespace VaultStandin
