// Test support: a registry key of the test's own, removed with everything below it when
// the object goes. Paths include the process id, so parallel tests never meet.
#pragma once

#include <windows.h>

#include <string>

#include "platform/product_registry.h"
#include "tests/support/test_paths.h"
#include "tests/support/unique_name.h"

class ScopedTestKey {
 public:
  ScopedTestKey(HKEY root, std::wstring path, REGSAM view = 0)
      : root_(root), path_(std::move(path)), view_(view) {
    HKEY key = nullptr;
    RegCreateKeyExW(root_, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr, &key,
                    nullptr);
    if (key != nullptr) RegCloseKey(key);
  }
  ~ScopedTestKey() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_, path_.c_str(), 0, KEY_ALL_ACCESS | view_, &key) == ERROR_SUCCESS) {
      RegDeleteTreeW(key, nullptr);
      RegCloseKey(key);
    }
    RegDeleteKeyExW(root_, path_.c_str(), view_, 0);
  }
  ScopedTestKey(const ScopedTestKey&) = delete;
  ScopedTestKey& operator=(const ScopedTestKey&) = delete;

  const std::wstring& path() const { return path_; }

  // Raw write, bypassing the code under test.
  void SetRaw(const std::wstring& subPath, const std::wstring& name, DWORD type,
              const void* data, DWORD size) const {
    HKEY key = nullptr;
    const std::wstring full = subPath.empty() ? path_ : path_ + L"\\" + subPath;
    RegCreateKeyExW(root_, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view_, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  void SetString(const std::wstring& subPath, const std::wstring& name,
                 const std::wstring& value) const {
    SetRaw(subPath, name, REG_SZ, value.c_str(),
           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  void DeleteValue(const std::wstring& subPath, const std::wstring& name) const {
    HKEY key = nullptr;
    const std::wstring full = subPath.empty() ? path_ : path_ + L"\\" + subPath;
    if (RegOpenKeyExW(root_, full.c_str(), 0, KEY_SET_VALUE | view_, &key) != ERROR_SUCCESS) return;
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
  }

 private:
  HKEY root_;
  std::wstring path_;
  REGSAM view_;
};

// One value (REG_SZ or REG_DWORD) in a key that others may share: the value (not the
// key) is removed when the object goes.
class ScopedRegistryValue {
 public:
  ScopedRegistryValue(HKEY root, std::wstring keyPath, std::wstring name,
                      const std::wstring& value, REGSAM view = 0)
      : root_(root), keyPath_(std::move(keyPath)), name_(std::move(name)), view_(view) {
    Write(REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  ScopedRegistryValue(HKEY root, std::wstring keyPath, std::wstring name, DWORD value,
                      REGSAM view = 0)
      : root_(root), keyPath_(std::move(keyPath)), name_(std::move(name)), view_(view) {
    Write(REG_DWORD, &value, sizeof(value));
  }
  ~ScopedRegistryValue() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_, keyPath_.c_str(), 0, KEY_SET_VALUE | view_, &key) ==
        ERROR_SUCCESS) {
      RegDeleteValueW(key, name_.c_str());
      RegCloseKey(key);
    }
  }
  ScopedRegistryValue(const ScopedRegistryValue&) = delete;
  ScopedRegistryValue& operator=(const ScopedRegistryValue&) = delete;

 private:
  void Write(DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    RegCreateKeyExW(root_, keyPath_.c_str(), 0, nullptr, 0, KEY_SET_VALUE | view_, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, name_.c_str(), 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }

  HKEY root_;
  std::wstring keyPath_;
  std::wstring name_;
  REGSAM view_;
};

// Names the four stand-in libraries in `folder` in the delay-load key below
// `namespaceKey` (HKLM "SOFTWARE\Quillon\RB\<namespace>" in the 32-bit view), so that a
// plug-in of that namespace finds them as it finds the product's own.
inline void RegisterStandins(const ScopedTestKey& namespaceKey, const std::wstring& folder) {
  for (const wchar_t* library : {L"qn_orb_ipc_32.dll", L"qn_varnlib_32.dll",
                                 L"qn_orb_velda_32.dll", L"qn_orb_client_auth_32.dll"}) {
    namespaceKey.SetString(L"ORB\\DelayLoad", library, folder + L"\\" + library);
  }
}

// The account and settings stand-ins' stores of one namespace (HKEY_CURRENT_USER), which
// a plug-in of that namespace creates as soon as its endpoint handler starts; both are
// removed with everything in them when the object goes. Tests write the account record
// and the settings through them.
class ScopedStandinStores {
 public:
  explicit ScopedStandinStores(const std::wstring& namespaceName)
      : account_(HKEY_CURRENT_USER,
                 L"Software\\Quillon\\OrbClientAuthStandin\\" + namespaceName),
        settings_(HKEY_CURRENT_USER, L"Software\\Quillon\\OrbVeldaStandin\\" + namespaceName) {}

  const ScopedTestKey& account() const { return account_; }
  const ScopedTestKey& settings() const { return settings_; }

 private:
  ScopedTestKey account_;
  ScopedTestKey settings_;
};
