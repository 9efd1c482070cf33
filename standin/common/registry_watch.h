// Registry helpers shared by the stand-ins whose state tests and the demo write from
// outside the process (settings, account): reading one value raw, and watching a key.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace StandinRegistry {

// A value as stored: its registry type and data.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
  bool operator==(const RawValue&) const = default;
};

// The value `name` of HKEY_CURRENT_USER `keyPath`; nullopt when the key or value is
// missing or cannot be read.
std::optional<RawValue> ReadValue(const std::wstring& keyPath, const wchar_t* name);

// Calls onChange once at once and again after every change of the values of
// HKEY_CURRENT_USER `keyPath`, until `stopEvent` is set; returns then, or at once when
// the key cannot be watched. Changes made while onChange runs wake it again.
void WatchValues(const std::wstring& keyPath, HANDLE stopEvent,
                 const std::function<void()>& onChange);

}  // namespace StandinRegistry
