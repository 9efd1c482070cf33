#include "tests/support/scoped_vault_failure_key.h"

#include <gtest/gtest.h>

#include "standin/vault/test_seams.h"
#include "tests/support/test_seams_from_environment.h"
#include "tests/support/unique_name.h"

namespace TestSupport {

ScopedVaultFailureKey::ScopedVaultFailureKey(const std::wstring& stem, Reach reach)
    : key_(HKEY_CURRENT_USER, L"Software\\Quillon\\VarnlibStandin\\" + UniqueName(stem)),
      reach_(reach) {
  if (reach_ == Reach::kStartedHosts) {
    EXPECT_TRUE(SetEnvironmentVariableW(kVaultFailureKeyVariable, path().c_str()));
  } else {
    EXPECT_TRUE(QnVarnStandinSetFailureKey(path().c_str()))
        << "the vault stand-in is not loaded in this process";
  }
}

ScopedVaultFailureKey::~ScopedVaultFailureKey() {
  if (reach_ == Reach::kStartedHosts) SetEnvironmentVariableW(kVaultFailureKeyVariable, nullptr);
  // Not loaded: nothing to put back.
  (void)QnVarnStandinSetFailureKey(nullptr);
}

void ScopedVaultFailureKey::Set(const wchar_t* function, DWORD code) const {
  key_.SetRaw(L"", function, REG_DWORD, &code, sizeof(code));
}

void ScopedVaultFailureKey::SetText(const wchar_t* function, const std::wstring& text) const {
  key_.SetString(L"", function, text);
}

void ScopedVaultFailureKey::Remove(const wchar_t* function) const {
  key_.DeleteValue(L"", function);
}

}  // namespace TestSupport
