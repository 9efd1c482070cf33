#include "standin/vault/failure_switch.h"

#include <windows.h>

#include <string>

#include "platform/encoding.h"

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

bool FailureSwitch::ForcedText(const wchar_t* name, std::string& text) {
  const std::wstring key = SwitchKey();
  DWORD size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr,
                   &size) != ERROR_SUCCESS) {
    return false;
  }
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(),
                   &size) != ERROR_SUCCESS) {
    return false;
  }
  value.resize(wcsnlen(value.c_str(), value.size()));
  text = Qn::Utf16ToUtf8(value);
  return true;
}

}  // namespace VaultStandin
