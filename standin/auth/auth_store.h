// The account stand-in's record store: one registry key per namespace under
// HKEY_CURRENT_USER "Software\Quillon\OrbClientAuthStandin\<namespace>" ("(empty)" for the
// empty namespace), written by tests and the demo from outside the process:
//   "BaseUrl"         REG_SZ        the service's base URL; absent: no service record
//   "FirstPairs"      REG_MULTI_SZ  first pair list, one "name=value" string per pair
//   "SecondPairs"     REG_MULTI_SZ  second pair list, likewise
//   "Error"           REG_DWORD     answered by OrbClientAuth_GetApiServiceInfo when not 0
//   "InitializeError" REG_DWORD     answered by OrbClientAuth_Initialize when not 0
//   "SubscribeError"  REG_DWORD     answered by OrbClientAuth_SubscribeNotifications when not 0
//   "Notify"          REG_DWORD     flags of one notification to send; taken away when sent
// A pair string without "=" is a name with an empty value. Reads never fail visibly: a
// missing or mistyped value reads as absent.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace AuthStandin {

enum Error : int32_t {
  kSuccess = 0,
  kInvalidArgument = 1,
  kInvalidHandle = 2,
  kNoServiceRecord = 6,  // no "BaseUrl" stored
  kUnknownService = 8,   // another service or interface than "password_management", "api"
  kStoreFailure = 12,
};

using Pairs = std::vector<std::pair<std::wstring, std::wstring>>;

struct Record {
  std::wstring baseUrl;
  Pairs first;
  Pairs second;
};

// The raw values that make up a namespace's service state, for change detection.
struct Snapshot {
  std::vector<std::optional<std::vector<uint8_t>>> values;
  bool operator==(const Snapshot&) const = default;
};

// The key path of a namespace; nullopt for a null namespace or one with a backslash.
std::optional<std::wstring> StoreKeyPath(const wchar_t* namespaceName);
// Creates the key (so that it can be watched); false when that fails.
bool CreateStoreKey(const std::wstring& keyPath);

// A REG_DWORD value, or nullopt.
std::optional<DWORD> ReadNumber(const std::wstring& keyPath, const wchar_t* name);
// Removes a value (the consumed "Notify").
void DeleteValue(const std::wstring& keyPath, const wchar_t* name);
// The stored record; nullopt when no "BaseUrl" is stored.
std::optional<Record> ReadRecord(const std::wstring& keyPath);
Snapshot ReadSnapshot(const std::wstring& keyPath);

}  // namespace AuthStandin
