// End to end: no copy of a secret stays in the host's memory once its request is
// answered. dockel_host.exe runs the plug-in and a `varnctl shell` process sends each
// request that carries a secret (create and close, open with a wrong password, change of
// master password, password strength, secure setting, QR data, sync code entered); after
// each answer this test reads the whole memory of the host process and looks for every
// secret sent so far, in ASCII and in UTF-16. The only text allowed to remain is the
// master password of the storage that is open at that moment, which the vault keeps to
// read protected exports back; a secure-setting value is part of the open storage's
// contents, so it is looked for once the storage is closed, and again after the storage
// was opened (its contents read back from the file) and closed once more.
#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <string>
#include <vector>

#include "tests/end_to_end/process_memory_scanner.h"
#include "tests/support/browser_registration_keys.h"
#include "tests/support/plugin_host.h"
#include "tests/support/shell_process.h"
#include "tests/support/unique_name.h"

namespace {

using TestSupport::ProcessMemoryScanner;

// Any run of this many characters of a secret counts as a copy of it: a register save
// or a block copied in part holds 16 bytes or less of a longer secret.
constexpr size_t kFragment = 10;

// A random text of `size` letters and digits: no run of kFragment characters of one
// secret occurs in another, nor anywhere else in the host by chance.
std::string RandomText(std::mt19937& random, size_t size) {
  static constexpr char kCharacters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<size_t> pick(0, sizeof(kCharacters) - 2);
  std::string text;
  for (size_t i = 0; i < size; ++i) text.push_back(kCharacters[pick(random)]);
  return text;
}

// A code of the sync-code form that no storage issued.
std::string RandomSyncCode(std::mt19937& random) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::uniform_int_distribution<size_t> pick(0, 31);
  std::string code;
  for (int group = 0; group < 4; ++group) {
    if (group != 0) code.push_back('-');
    for (int i = 0; i < 4; ++i) code.push_back(kAlphabet[pick(random)]);
  }
  return code;
}

class HostMemoryScan : public testing::Test {
 protected:
  // Sends `line`, waits for `answer` among the lines printed after it.
  bool Command(const std::string& line, const std::string& answer) {
    const size_t from = shell_->Lines().size();
    if (!shell_->Send(line)) return false;
    return shell_->WaitForLine(answer, from) >= 0;
  }

  // Every secret sent so far except `allowed`, found in the host's memory now.
  std::vector<ProcessMemoryScanner::Hit> Leftovers(const std::vector<std::string>& secrets,
                                                   const std::string& allowed = "") {
    std::vector<std::string> looked;
    for (const std::string& secret : secrets) {
      if (secret != allowed) looked.push_back(secret);
    }
    uint64_t bytes = 0;
    auto hits = ProcessMemoryScanner(host_->Process()).Find(looked, kFragment, &bytes);
    EXPECT_GT(bytes, 1u << 20) << "the host's memory was read";
    return hits;
  }

  void Check(const char* step, const std::vector<std::string>& secrets,
             const std::string& allowed = "") {
    const auto hits = Leftovers(secrets, allowed);
    EXPECT_TRUE(hits.empty()) << "after " << step << ":\n" << ProcessMemoryScanner::Describe(hits);
  }

  TestSupport::SavedBrowserKeys browserKeys_;  // creating the storage registers the browsers
  std::unique_ptr<TestSupport::PluginHost> host_;
  std::unique_ptr<TestSupport::ShellProcess> shell_;
};

TEST_F(HostMemoryScan, NoSecretOutlivesItsRequest) {
  host_ = std::make_unique<TestSupport::PluginHost>(UniqueName(L"MemScan"));
  ASSERT_TRUE(host_->Start(L"--run-seconds 600"));
  shell_ = std::make_unique<TestSupport::ShellProcess>(host_->Varnctl() + L" shell --session scan");
  ASSERT_NE(shell_->WaitForLine("session scan"), -1);

  // Some fit a string's inline buffer (15 characters or fewer), some do not.
  std::mt19937 random(GetCurrentProcessId() ^ GetTickCount());
  const std::string created = RandomText(random, 40);
  const std::string wrong = RandomText(random, 12);
  const std::string changed = RandomText(random, 33);
  const std::string strength = RandomText(random, 14);
  const std::string setting = RandomText(random, 150);  // longer than any text before it
  const std::string qrData = RandomText(random, 64);
  const std::string syncCode = RandomSyncCode(random);
  std::vector<std::string> sent;

  ASSERT_TRUE(Command("create-storage 1000 \"" + created + "\"", "status 0"));
  sent.push_back(created);
  // The scan finds what is there: the open storage's master password.
  EXPECT_FALSE(Leftovers(sent).empty()) << "the scanner finds the open storage's password";
  ASSERT_TRUE(Command("set-notify-callback", "status 0"));
  host_->StandinStores().account().SetString(L"", L"BaseUrl", L"https://sync.example/v1");
  ASSERT_NE(shell_->WaitForLine("event 2 0"), -1);

  ASSERT_TRUE(Command("close-storage", "status 0"));
  Check("close-storage", sent);

  ASSERT_TRUE(Command("open-storage \"" + wrong + "\"", "status 10"));
  sent.push_back(wrong);
  Check("open-storage with a wrong password", sent);

  ASSERT_TRUE(Command("open-storage \"" + created + "\"", "status 0"));
  ASSERT_TRUE(Command("change-password \"" + created + "\" \"" + changed + "\"", "status 0"));
  sent.push_back(changed);
  Check("change-password", sent, changed);

  ASSERT_TRUE(Command("get-password-strength \"" + strength + "\"", "status 0"));
  sent.push_back(strength);
  Check("get-password-strength", sent, changed);

  ASSERT_TRUE(Command("set-variable ScanSetting \"" + setting + "\"", "status 0"));
  ASSERT_TRUE(Command("make-qr-code-string \"" + qrData + "\"", "status 0"));
  sent.push_back(qrData);
  Check("make-qr-code-string", sent, changed);

  const size_t before = shell_->Lines().size();
  ASSERT_TRUE(Command("enter-sync-code 8 " + syncCode, "status 9"));
  ASSERT_FALSE(shell_->WaitForPrefix("completion 8 ").empty());
  ASSERT_GT(shell_->Lines().size(), before);
  sent.push_back(syncCode);
  Check("enter-sync-code and its completion", sent, changed);

  ASSERT_TRUE(Command("close-storage", "status 0"));
  sent.push_back(setting);
  Check("close-storage", sent);

  // Opening reads the setting back out of the file: nothing of that read may stay either.
  ASSERT_TRUE(Command("open-storage \"" + changed + "\"", "status 0"));
  ASSERT_TRUE(Command("close-storage", "status 0"));
  Check("open-storage and close-storage of the storage that holds the setting", sent);

  EXPECT_EQ(shell_->Finish(), 0);
  EXPECT_EQ(host_->Stop(), 0);
}

}  // namespace
