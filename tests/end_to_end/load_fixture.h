// What the load, churn and fault tests share: the storage file of a test namespace,
// made by the test before the host starts and read back after; groups of load_client
// processes and what their record files say; the raw lines of the namespace's log
// files.
//
// A LoadVault leaves nothing behind: the storage file, its folders and the record files
// go when it does.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ipc_test_util.h"
#include "tests/support/plugin_client.h"
#include "tests/support/plugin_host.h"
#include "tests/support/scoped_vault_failure_key.h"
#include "tests/support/unique_name.h"

namespace LoadTest {

inline constexpr char kPassword[] = "load and churn";

// Entries of a storage file by title, as its entry list shows them (without passwords).
using StoredEntries = std::map<std::string, nlohmann::json>;

// The storage file of namespace `ns`, created with kPassword, a cheap key derivation and
// "Autolock" = "0" (the plug-in stops as soon as the last session ends).
class LoadVault {
 public:
  explicit LoadVault(std::wstring ns);
  ~LoadVault();
  LoadVault(const LoadVault&) = delete;
  LoadVault& operator=(const LoadVault&) = delete;

  bool created() const { return !joinToken_.empty(); }
  const std::wstring& path() const { return path_; }
  const std::string& joinToken() const { return joinToken_; }
  // The entries as the file holds them now, opened with `password`; empty when it cannot
  // be opened, with the vault's code in `code`.
  StoredEntries Entries(int& code, const std::string& password = kPassword) const;

 private:
  std::wstring ns_;
  std::wstring folder_;
  std::wstring path_;
  std::string joinToken_;
};

// A client in this process with session `sessionId` that has opened the storage with
// kPassword; null when either failed. While it holds its session the table never runs
// empty, so the automatic stop waits for its end.
std::unique_ptr<TestSupport::PluginClient> OpenAnchor(const TestSupport::PluginHost& host,
                                                      const std::string& sessionId);

// A host in a namespace of its own, with a fresh storage file and an anchor session
// that has opened it.
struct AnchoredHost {
  explicit AnchoredHost(const std::wstring& stem);
  // A failure, naming the step, when the storage could not be made, the host did not
  // answer or the anchor got no session or could not open the storage.
  testing::AssertionResult Start();

  TestSupport::PluginHost host;
  LoadVault vault;
  std::unique_ptr<TestSupport::PluginClient> anchor;
};

// What the record files of a group of clients say.
struct Records {
  std::map<std::string, std::string> added;  // entry id -> title, acknowledged adds
  std::vector<std::string> problems;          // "unanswered ..." and "unexpected ..." lines
  int done = 0;                               // clients whose run ended as planned
};

// load_client processes against one host, each with a record file of its own.
class ClientGroup {
 public:
  ClientGroup(const TestSupport::PluginHost& host, const LoadVault& vault);
  ~ClientGroup();
  ClientGroup(const ClientGroup&) = delete;
  ClientGroup& operator=(const ClientGroup&) = delete;

  // Starts `count` clients that run for `seconds`; `flags` are further load_client
  // options ("--lenient", "--log"). False when one could not be started.
  bool Start(int count, int seconds, const std::wstring& flags = L"");
  // Waits (at most `timeoutMs` in all) for every client; their exit codes, -1 for one
  // that did not end (it is then killed).
  std::vector<int> Wait(DWORD timeoutMs);
  // Kills client `index` at once.
  void Kill(size_t index);
  size_t size() const { return clients_.size(); }
  Records Read() const;
  // Entries of `records.added` that `vault` lacks (or holds under another id).
  static size_t Missing(const Records& records, const LoadVault& vault, int& code);

 private:
  const TestSupport::PluginHost& host_;
  const LoadVault& vault_;
  std::vector<IpcTest::Child> clients_;
  std::vector<std::wstring> records_;
};

// Acknowledged adds (`added`: entry id -> title) that `stored` lacks, or holds under
// another id: what a storage lost of what it was told to keep.
size_t MissingAdds(const std::map<std::string, std::string>& added, const StoredEntries& stored);

// The vault stand-in's failure switch in a registry key of this process's own, which
// the hosts it starts while it lives read (their test build of the plug-in is handed the
// key through the environment). Set(function, code) and Clear(function) change it.
class ScopedFailureSwitch : public TestSupport::ScopedVaultFailureKey {
 public:
  ScopedFailureSwitch() : ScopedVaultFailureKey(L"FaultTest", Reach::kStartedHosts) {}
};

// Success when `vault` opens (vault code 0) and holds every add that `records` says was
// acknowledged, under the id it was acknowledged with; else a failure naming how many of
// how many are missing, or the code the vault opened with.
testing::AssertionResult NothingAcknowledgedIsLost(const Records& records, const LoadVault& vault);

// Seconds of client traffic: the environment variable VARN_LOAD_SECONDS, else `fallback`.
int LoadSeconds(int fallback);

// Removes the namespace's log files, rotated ones included, and their folders when it
// goes (LogCapture removes the current file only).
class ScopedLogFiles {
 public:
  explicit ScopedLogFiles(std::wstring ns) : ns_(std::move(ns)) {}
  ~ScopedLogFiles();
  ScopedLogFiles(const ScopedLogFiles&) = delete;
  ScopedLogFiles& operator=(const ScopedLogFiles&) = delete;

 private:
  std::wstring ns_;
};

// The namespace's log files (current and rotated) and their bytes.
std::vector<std::pair<std::wstring, std::string>> ReadLogFiles(const std::wstring& ns);
// The folder of those files.
std::wstring LogFolder(const std::wstring& ns);
// Lines of `bytes` that are not whole log lines (date, time, ids, marker, CR LF), and
// a last line without its CR LF.
std::vector<std::string> BrokenLogLines(const std::string& bytes);

}  // namespace LoadTest
