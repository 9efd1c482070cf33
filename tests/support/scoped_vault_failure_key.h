// ScopedVaultFailureKey: the vault stand-in's failure switch (standin/vault/failure_switch.h)
// in a registry key of the test's own below HKEY_CURRENT_USER, removed with its values
// when the object goes.
//
// Reach::kThisProcess makes it the key of the stand-in loaded in this process, through
// the stand-in's seam (standin/vault/test_seams.h); the in-process tests import the
// library, so it is loaded, and the test fails when it is not. Reach::kStartedHosts
// names it in this process's environment instead (VARN_TEST_VAULT_FAILURE_KEY): hosts
// started while the object lives inherit it, and their test build of the plug-in hands
// it to their stand-in once initialize has loaded it (test_seams_from_environment.h).
// At the end the stand-in of this process reads the default key again and the variable
// is removed. One object per process at a time.
#pragma once

#include <windows.h>

#include <string>

#include "tests/support/scoped_test_key.h"

namespace TestSupport {

class ScopedVaultFailureKey {
 public:
  enum class Reach { kThisProcess, kStartedHosts };

  explicit ScopedVaultFailureKey(const std::wstring& stem = L"FailureSwitch",
                                 Reach reach = Reach::kThisProcess);
  ~ScopedVaultFailureKey();
  ScopedVaultFailureKey(const ScopedVaultFailureKey&) = delete;
  ScopedVaultFailureKey& operator=(const ScopedVaultFailureKey&) = delete;

  // The key below HKEY_CURRENT_USER.
  const std::wstring& path() const { return key_.path(); }
  // From the next call on `function` answers `code`; 0 lets it work again.
  void Set(const wchar_t* function, DWORD code) const;
  void Clear(const wchar_t* function) const { Set(function, 0); }
  // A REG_SZ for `function`: the text answer of an export that asks for one, and for
  // any other export a value of the wrong type, which leaves it working.
  void SetText(const wchar_t* function, const std::wstring& text) const;
  // Removes the value of `function`.
  void Remove(const wchar_t* function) const;

 private:
  ScopedTestKey key_;
  Reach reach_;
};

}  // namespace TestSupport
