/*
 * Reads one namespace's registry values and shapes them into numbers, records and snapshots.
 * StoreKeyPath builds the path that the other functions take. Nothing is cached here, so a value
 * written from outside shows at the next read, and the values of one record are read one after
 * another.
 */
#include "standin/auth/auth_store.h"

#include <cstring>
#include <cwchar>

#include "base/unique_resource.h"
#include "standin/common/registry_watch.h"

namespace AuthStandin {

namespace {

constexpr wchar_t kRoot[] = L"Software\\Quillon\\OrbClientAuthStandin\\";
constexpr wchar_t kBaseUrl[] = L"BaseUrl";
constexpr wchar_t kFirstPairs[] = L"FirstPairs";
constexpr wchar_t kSecondPairs[] = L"SecondPairs";
constexpr wchar_t kError[] = L"Error";

using StandinRegistry::RawValue;
using StandinRegistry::ReadValue;

// The strings of a REG_SZ (one) or REG_MULTI_SZ (each) value.
std::vector<std::wstring> Strings(const RawValue& value) {
  std::vector<std::wstring> strings;
  const auto* text = reinterpret_cast<const wchar_t*>(value.data.data());
  const size_t length = value.data.size() / sizeof(wchar_t);
  size_t start = 0;
  // Runs one step past the last character, so text without a closing NUL still gives its last
  // string. Empty strings are dropped: the characters a, NUL, b, NUL, NUL give "a" and "b". Types
  // other than REG_MULTI_SZ stop at the first NUL.
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == L'\0') {
      if (i > start) strings.emplace_back(text + start, i - start);
      start = i + 1;
      if (value.type != REG_MULTI_SZ) break;
    }
  }
  return strings;
}

Pairs ReadPairs(const std::wstring& keyPath, const wchar_t* name) {
  Pairs pairs;
  const auto value = ReadValue(keyPath, name);
  if (!value || value->type != REG_MULTI_SZ) return pairs;
  for (const std::wstring& entry : Strings(*value)) {
    // Splits at the first "=", so "a=b=c" is the name "a" with the value "b=c".
    const size_t equals = entry.find(L'=');
    if (equals == std::wstring::npos) {
      pairs.emplace_back(entry, std::wstring());
    } else {
      pairs.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
    }
  }
  return pairs;
}

}  // namespace

std::optional<std::wstring> StoreKeyPath(const wchar_t* namespaceName) {
  // A backslash would lead into a nested key instead of naming one key below the root.
  if (namespaceName == nullptr || std::wcschr(namespaceName, L'\\') != nullptr) return std::nullopt;
  return std::wstring(kRoot) + (*namespaceName == L'\0' ? L"(empty)" : namespaceName);
}

bool CreateStoreKey(const std::wstring& keyPath) {
  Qn::UniqueRegKey key;
  // Opens the key when it exists already, so repeated calls succeed and leave its values alone.
  return RegCreateKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                         key.put(), nullptr) == ERROR_SUCCESS;
}

std::optional<DWORD> ReadNumber(const std::wstring& keyPath, const wchar_t* name) {
  const auto value = ReadValue(keyPath, name);
  // The size check guarantees that the copy below reads exactly one DWORD.
  if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) {
    return std::nullopt;
  }
  DWORD number = 0;
  std::memcpy(&number, value->data.data(), sizeof(number));
  return number;
}

void DeleteValue(const std::wstring& keyPath, const wchar_t* name) {
  Qn::UniqueRegKey key;
  // A missing key or value is ignored, as there is nothing to remove.
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_SET_VALUE, key.put()) ==
      ERROR_SUCCESS) {
    RegDeleteValueW(key.get(), name);
  }
}

std::optional<Record> ReadRecord(const std::wstring& keyPath) {
  const auto baseUrl = ReadValue(keyPath, kBaseUrl);
  if (!baseUrl || (baseUrl->type != REG_SZ && baseUrl->type != REG_EXPAND_SZ)) return std::nullopt;
  Record record;
  const auto strings = Strings(*baseUrl);
  // An empty "BaseUrl" still makes a record, with an empty URL; only a missing or mistyped one
  // gives nullopt.
  if (!strings.empty()) record.baseUrl = strings.front();
  record.first = ReadPairs(keyPath, kFirstPairs);
  record.second = ReadPairs(keyPath, kSecondPairs);
  return record;
}

Snapshot ReadSnapshot(const std::wstring& keyPath) {
  Snapshot snapshot;
  for (const wchar_t* name : {kBaseUrl, kFirstPairs, kSecondPairs, kError}) {
    const auto value = ReadValue(keyPath, name);
    if (!value) {
      // An absent value keeps its place as an empty optional, so positions match between snapshots
      // and absent differs from present but empty.
      snapshot.values.emplace_back();
      continue;
    }
    std::vector<uint8_t> tagged(value->data);
    // The type is appended so that equal bytes stored under another type, say REG_SZ instead of
    // REG_MULTI_SZ, compare as a change.
    tagged.push_back(static_cast<uint8_t>(value->type));
    snapshot.values.emplace_back(std::move(tagged));
  }
  return snapshot;
}

}  // namespace AuthStandin
