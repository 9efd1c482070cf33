// Fixture of the vault stand-in tests: a temporary folder of the test's own, a failure
// switch key of the test's own (set in the library through its seam), and small helpers
// that call the exports and give every text back.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/encoding.h"
#include "product/qn_varnlib_32.h"
#include "standin/vault/vault_codes.h"
#include "tests/support/logging_test_support.h"
#include "tests/support/scoped_test_key.h"
#include "tests/support/scoped_vault_failure_key.h"

namespace VaultTest {

// The stand-in's codes and event numbers.
using namespace VaultStandin;

constexpr char kPassword[] = "correct horse battery staple";
// The lowest work factor the create value accepts: keeps tests that open many storages
// quick. Tests of the default pass 0.
constexpr uint32_t kFastIterations = 1000;

// Takes a library text: copies it, gives it back.
inline std::string Take(char* text) {
  std::string copy = text != nullptr ? text : "";
  QnVarn_FreeString(text);
  return copy;
}

inline nlohmann::json TakeJson(char* text) { return nlohmann::json::parse(Take(text)); }

// Texts handed out by the library and not yet given back (a test export).
int32_t OutstandingStrings();

// The host's own path of a Windows path, through Wine; "" where the process does not run
// under Wine (a test that needs the host's file system then skips).
std::string HostPath(const std::wstring& path);
// Starts a program of the host system (`argv[0]` a host path), as Wine lets a Windows
// process start one, for what Windows cannot make itself (a FIFO, a symbolic link of the
// host), and waits until `done` tells that it did its work (Wine gives no handle to wait
// on for such a process). False when it could not be started or `done` stayed false for
// 20 s.
bool RunHostProgram(const std::vector<std::string>& argv, const std::function<bool()>& done);

class VaultFixture : public testing::Test {
 protected:
  // A path in the test's folder, UTF-8.
  std::string PathOf(const std::wstring& name) const;
  // Creates a storage at `name` with kPassword; fails the test on error.
  QnVarnStorageHandle CreateStorage(const std::wstring& name = L"storage.json",
                                    uint32_t createValue = kFastIterations);
  // Sets the failure switch of `function` to `code` (0 clears it).
  void SetFailure(const wchar_t* function, DWORD code);
  // Adds an entry and answers its id.
  std::string AddEntry(QnVarnStorageHandle handle, const nlohmann::json& entry);

  LoggingTest::TempFolder folder_;
  TestSupport::ScopedVaultFailureKey failureKey_;
};

// Records notify events; waits for them with a limit.
struct EventRecorder {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int32_t, QnVarnResult>> events;

  static void __stdcall Callback(void* context, int32_t event, QnVarnResult code);
  // True once an event `event` has arrived (within 20 s).
  bool WaitFor(int32_t event);
  size_t Count(int32_t event);
};

}  // namespace VaultTest
