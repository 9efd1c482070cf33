// The storage file while it is read and written at once: validity checks (which callers
// make without any lock of theirs) beside a stream of writes never see a missing or
// unreadable file, and never make a write fail.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/standin/vault/vault_test_support.h"

namespace VaultTest {
namespace {

class VaultConcurrentFileTest : public VaultFixture {};

TEST_F(VaultConcurrentFileTest, ValidityChecksBesideWritesNeitherFailNorMakeWritesFail) {
  constexpr int kWrites = 200;
  const QnVarnStorageHandle handle = CreateStorage();
  const std::string path = PathOf(L"storage.json");
  std::atomic<bool> writing{true};
  std::atomic<int> failedChecks{0};
  std::atomic<int> checks{0};
  std::thread checker([&] {
    while (writing) {
      if (QnVarn_IsValidStorage(path.c_str()) != kSuccess) ++failedChecks;
      ++checks;
    }
  });
  int failedWrites = 0;
  for (int i = 0; i < kWrites; ++i) {
    const std::string value = std::to_string(i);
    if (QnVarn_SetSecureSetting(handle, "Counter", value.c_str()) != kSuccess) ++failedWrites;
  }
  writing = false;
  checker.join();
  EXPECT_EQ(failedWrites, 0);
  EXPECT_EQ(failedChecks.load(), 0) << "of " << checks.load() << " checks";
  QnVarn_CloseStorage(handle);

  QnVarnStorageHandle reopened = 0;
  ASSERT_EQ(QnVarn_OpenStorage(path.c_str(), kPassword, 0, &reopened), kSuccess);
  char* value = nullptr;
  ASSERT_EQ(QnVarn_GetSecureSetting(reopened, "Counter", &value), kSuccess);
  EXPECT_EQ(Take(value), std::to_string(kWrites - 1));
  QnVarn_CloseStorage(reopened);
}

}  // namespace
}  // namespace VaultTest
