// The storage survives its host being killed at any moment. Four clients keep the
// plug-in busy with writes (adds, updates, deletes, changes of the master password,
// exports), and the host is killed at a random moment (TerminateProcess: no
// uninitialize, no close of the storage) and started again, round after round. After
// every kill the storage file, with whatever temporary file the kill left beside it,
// opens with the last master password the plug-in acknowledged (or the one whose change
// was in flight), holds every acknowledged change, and holds nothing the plug-in
// refused; a change in flight at the kill may have landed or not, and the loop goes on
// from what the file says. Now and then the vault's file replacement fails meanwhile
// (its failure switch), so some refused writes got as far as the temporary file.
//
// crash_loop_test [--rounds N] [--seed S]
//   3 rounds by default; the seed comes from the clock unless given, and is printed so
//   that a failing run can be repeated.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/encoding.h"
#include "product/qn_varnlib_32.h"
#include "service/ipc_channel.h"
#include "service/ipc_ids.h"
#include "service/varn_api_error.h"
#include "tests/end_to_end/load_fixture.h"
#include "tests/support/logging_test_support.h"

namespace {

using namespace Qn::Varn::Ipc;
using namespace Qn::Varn::Ipc::RequestId;

constexpr int kClients = 4;
constexpr int kDefaultRounds = 3;
constexpr uint32_t kOk = 0;
constexpr uint32_t kStorageOpen = QnVarnApiError_StorageOpen;
// PluginClient::Request answers 1000 + the IPC library's result when nothing came back.
constexpr uint32_t kUnanswered = 1000;
constexpr DWORD kSessionWaitMs = 15000;
constexpr DWORD kHostEndMs = 10000;
// The kill comes within this many milliseconds of the clients' first write; in one round
// of kEarlyKillOneIn it comes while they are still getting their sessions and opening.
constexpr uint32_t kKillWindowMs = 700;
constexpr uint32_t kEarlyKillWindowMs = 300;
constexpr uint32_t kEarlyKillOneIn = 8;
// In one round of kFailingRoundOneIn the file replacement fails in short bursts.
constexpr uint32_t kFailingRoundOneIn = 3;
constexpr DWORD kFileError = 15;
// A client with more live entries than this deletes more than it adds: the storage,
// which every write rewrites whole, stays small and the rounds fast.
constexpr size_t kEntriesPerClient = 24;
// One change of the master password in kWrongPasswordOneIn names a wrong current one.
constexpr uint32_t kWrongPasswordOneIn = 4;
constexpr char kExportPassword[] = "crash loop export";
constexpr int32_t kJsonFormat = 0;
constexpr uint32_t kCheapIterations = 1000;
// A long run prints its figures so far every this many rounds.
constexpr int kProgressEvery = 100;

struct Options {
  int rounds = kDefaultRounds;
  uint32_t seed = 0;
};

Options ReadOptions() {
  Options options;
  options.seed = static_cast<uint32_t>(GetTickCount64());
  const std::vector<std::string> args = testing::internal::GetArgvs();
  for (size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == "--rounds") options.rounds = std::atoi(args[i + 1].c_str());
    if (args[i] == "--seed") {
      options.seed = static_cast<uint32_t>(std::strtoul(args[i + 1].c_str(), nullptr, 10));
    }
  }
  return options;
}

enum class Outcome { kAcknowledged, kRefused, kInFlight };

Outcome OutcomeOf(uint32_t status) {
  if (status == kOk) return Outcome::kAcknowledged;
  return status >= kUnanswered ? Outcome::kInFlight : Outcome::kRefused;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Counts of a whole run.
struct Figures {
  uint64_t adds = 0;
  uint64_t updates = 0;
  uint64_t deletes = 0;
  uint64_t passwordChanges = 0;
  uint64_t exports = 0;
  uint64_t refused = 0;
  uint64_t inFlight = 0;  // changes sent and unanswered when the host died
  uint64_t landed = 0;    // of those, the ones the file holds
  uint64_t leftovers = 0;  // rounds whose kill left the temporary file beside the storage
  uint64_t lost = 0;        // acknowledged changes the file does not hold
  uint64_t unexpected = 0;  // refused or unknown changes the file holds

  uint64_t Acknowledged() const { return adds + updates + deletes + passwordChanges + exports; }
  // Adds the counts a client's thread made.
  void Add(const Figures& other) {
    adds += other.adds;
    updates += other.updates;
    deletes += other.deletes;
    passwordChanges += other.passwordChanges;
    exports += other.exports;
    refused += other.refused;
  }
};

// The master password as the plug-in last acknowledged it. Changes are sent one at a
// time, under `changing`, which also guards the rest while clients run.
struct MasterPassword {
  std::mutex changing;
  std::string current = LoadTest::kPassword;
  std::string inFlight;               // a change unanswered when the host died
  std::vector<std::string> refused;   // new passwords of refused changes, this round
  int changes = 0;
};

// Lets the main thread wait until every client has its session and has opened the
// storage (or given up).
class Gate {
 public:
  void Arrive() {
    std::lock_guard lock(mutex_);
    ++arrived_;
    changed_.notify_all();
  }
  void Wait(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return arrived_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
};

// What one entry of a client should be in the file.
struct TrackedEntry {
  std::string title;
  std::string id;         // known once its add was acknowledged or found after a kill
  std::string notes;      // as last acknowledged
  bool present = false;   // acknowledged added and not acknowledged deleted
};

// The one change a client had sent when the host died.
struct PendingChange {
  enum class Kind { kNone, kAdd, kUpdate, kDelete, kExport } kind = Kind::kNone;
  size_t entry = 0;   // index into the client's entries
  std::string notes;  // an add's or update's notes
};

// The folder the exports go to, removed with what is left in it. An export reads back
// by importing it into a scratch storage there whose master password is the export's.
class ExportFolder {
 public:
  const std::wstring& path() const { return folder_.path(); }

  // The vault's code for importing `target` into a fresh scratch storage: 0 when the
  // export is whole and opens with its password.
  int ReadBack(const std::wstring& target) const {
    const std::string scratch = Qn::Utf16ToUtf8(path() + L"\\scratch.json");
    QnVarnStorageHandle handle = 0;
    int code = static_cast<int>(
        QnVarn_CreateStorage(scratch.c_str(), kExportPassword, kCheapIterations, &handle));
    if (code != 0) return code;
    uint32_t count = 0;
    code = static_cast<int>(
        QnVarn_ImportEntries(handle, Qn::Utf16ToUtf8(target).c_str(), kJsonFormat, 0, &count));
    QnVarn_CloseStorage(handle);
    DeleteFileW(Qn::Utf8ToUtf16(scratch).c_str());
    return code;
  }

 private:
  LoggingTest::TempFolder folder_;
};

// One of the four writers. Its entries are its own, so what it was told about them is
// the whole truth about them; between rounds the main thread reconciles them with the
// file.
class CrashClient {
 public:
  CrashClient(int index, uint32_t seed) : index_(index), random_(seed * 31u + index) {}

  // One round against the host of `ns`: a session, the storage opened with the
  // acknowledged master password, then writes until the first unanswered request.
  void RunRound(const std::wstring& ns, int round, MasterPassword& master, Gate& opened,
                const std::wstring& exportFolder, Figures& figures);

  // Checks the client's entries against `stored` (the file after the kill), adopts the
  // outcome of the change that was in flight, and adds what was wrong to `problems`.
  void Reconcile(const LoadTest::StoredEntries& stored, Figures& figures,
                 std::vector<std::string>& problems);
  // Acknowledged exports exist whole, refused ones do not; all are removed then.
  void CheckExports(const ExportFolder& folder, Figures& figures,
                    std::vector<std::string>& problems);
  bool Owns(const std::string& title) const { return titles_.count(title) != 0; }
  bool Refused(const std::string& title) const { return refusedTitles_.count(title) != 0; }
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  bool Step(MasterPassword& master, Figures& figures);
  bool Add(Figures& figures);
  bool Update(Figures& figures);
  bool Delete(Figures& figures);
  bool ChangePassword(MasterPassword& master, Figures& figures);
  bool Export(Figures& figures);
  // Index of a random live entry; false when there is none.
  bool PickEntry(size_t& index);
  nlohmann::json EntryBody(const TrackedEntry& entry, const std::string& notes) const;
  nlohmann::json Session() const { return {{"1", client_->sessionId()}}; }

  int index_;
  std::mt19937 random_;
  std::unique_ptr<TestSupport::PluginClient> client_;
  std::wstring exportFolder_;
  std::vector<TrackedEntry> entries_;
  std::set<std::string> titles_;
  std::set<std::string> refusedTitles_;
  std::vector<std::wstring> acknowledgedExports_;
  std::vector<std::wstring> refusedExports_;
  std::vector<std::wstring> otherExports_;  // in flight at the kill: either way
  PendingChange pending_;
  uint64_t counter_ = 0;
  std::vector<std::string> problems_;  // found while running, this round
};

void CrashClient::RunRound(const std::wstring& ns, int round, MasterPassword& master,
                           Gate& opened, const std::wstring& exportFolder, Figures& figures) {
  problems_.clear();
  pending_ = PendingChange();
  exportFolder_ = exportFolder;
  const std::string sessionId = "crash-" + std::to_string(round) + "-" + std::to_string(index_);
  client_ = std::make_unique<TestSupport::PluginClient>(
      ns, BuildChannelName(),
      L"Crash_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(round) + L"_" +
          std::to_wstring(index_));
  bool ready = client_->CreateSession(sessionId, kSessionWaitMs);
  if (ready) {
    // Only the first open checks the password; the others find the storage open.
    std::string password;
    {
      std::lock_guard lock(master.changing);
      password = master.current;
    }
    const uint32_t status = client_->Request(
        kOpenStorage, {{"1", sessionId}, {"2", client_->Encode(password)}});
    ready = status == kOk || status == kStorageOpen;
    if (!ready && status < kUnanswered) {
      problems_.push_back("open with the acknowledged master password answered " +
                          std::to_string(status));
    }
  }
  opened.Arrive();
  if (ready) {
    while (Step(master, figures)) {
    }
  }
  client_.reset();
}

bool CrashClient::PickEntry(size_t& index) {
  std::vector<size_t> live;
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].present) live.push_back(i);
  }
  if (live.empty()) return false;
  index = live[random_() % live.size()];
  return true;
}

nlohmann::json CrashClient::EntryBody(const TrackedEntry& entry, const std::string& notes) const {
  nlohmann::json body = {{"title", entry.title},
                         {"url", "https://crash" + std::to_string(index_) + ".example.com/"},
                         {"username", "user"},
                         {"password", "pw-" + entry.title},
                         {"notes", notes}};
  if (!entry.id.empty()) body["id"] = entry.id;
  return body;
}

bool CrashClient::Step(MasterPassword& master, Figures& figures) {
  size_t live = 0;
  for (const TrackedEntry& entry : entries_) live += entry.present ? 1 : 0;
  const bool full = live > kEntriesPerClient;
  const uint32_t pick = random_() % 100;
  if (pick < (full ? 10u : 35u)) return Add(figures);
  if (pick < 60) return Update(figures);
  if (pick < 78) return Delete(figures);
  if (pick < 88) return ChangePassword(master, figures);
  return Export(figures);
}

bool CrashClient::Add(Figures& figures) {
  TrackedEntry entry;
  entry.title = "crash-" + std::to_string(index_) + "-" + std::to_string(++counter_);
  const std::string notes = "n" + std::to_string(counter_);
  titles_.insert(entry.title);
  std::string response;
  const uint32_t status = client_->Request(
      kAddEntry, {{"1", client_->sessionId()}, {"2", EntryBody(entry, notes).dump()}}, &response);
  switch (OutcomeOf(status)) {
    case Outcome::kAcknowledged: {
      const nlohmann::json added = nlohmann::json::parse(response, nullptr, false);
      entry.id = added.is_object() ? added.value("id", std::string()) : std::string();
      if (entry.id.empty()) problems_.push_back("an acknowledged add answered no id: " + response);
      entry.notes = notes;
      entry.present = true;
      entries_.push_back(entry);
      ++figures.adds;
      return true;
    }
    case Outcome::kRefused:
      titles_.erase(entry.title);
      refusedTitles_.insert(entry.title);
      ++figures.refused;
      return true;
    case Outcome::kInFlight:
      entries_.push_back(entry);
      pending_ = {PendingChange::Kind::kAdd, entries_.size() - 1, notes};
      return false;
  }
  return false;
}

bool CrashClient::Update(Figures& figures) {
  size_t index = 0;
  if (!PickEntry(index)) return Add(figures);
  TrackedEntry& entry = entries_[index];
  const std::string notes = "u" + std::to_string(++counter_);
  const uint32_t status = client_->Request(
      kUpdateEntry, {{"1", client_->sessionId()}, {"2", EntryBody(entry, notes).dump()}});
  switch (OutcomeOf(status)) {
    case Outcome::kAcknowledged:
      entry.notes = notes;
      ++figures.updates;
      return true;
    case Outcome::kRefused:
      ++figures.refused;
      return true;
    case Outcome::kInFlight:
      pending_ = {PendingChange::Kind::kUpdate, index, notes};
      return false;
  }
  return false;
}

bool CrashClient::Delete(Figures& figures) {
  size_t index = 0;
  if (!PickEntry(index)) return Add(figures);
  TrackedEntry& entry = entries_[index];
  const uint32_t status =
      client_->Request(kDeleteEntry, {{"1", client_->sessionId()}, {"2", entry.id}});
  switch (OutcomeOf(status)) {
    case Outcome::kAcknowledged:
      entry.present = false;
      ++figures.deletes;
      return true;
    case Outcome::kRefused:
      ++figures.refused;
      return true;
    case Outcome::kInFlight:
      pending_ = {PendingChange::Kind::kDelete, index, {}};
      return false;
  }
  return false;
}

bool CrashClient::ChangePassword(MasterPassword& master, Figures& figures) {
  std::unique_lock lock(master.changing, std::try_to_lock);
  if (!lock.owns_lock()) return Update(figures);
  const bool wrong = random_() % kWrongPasswordOneIn == 0;
  const std::string current = wrong ? master.current + " (wrong)" : master.current;
  const std::string next = "crash master " + std::to_string(index_) + "-" +
                           std::to_string(++master.changes) + "-" + std::to_string(random_());
  const uint32_t status =
      client_->Request(kChangePassword, {{"1", client_->sessionId()},
                                         {"2", client_->Encode(current)},
                                         {"3", client_->Encode(next)}});
  switch (OutcomeOf(status)) {
    case Outcome::kAcknowledged:
      if (wrong) {
        problems_.push_back("a change of the master password naming a wrong current one "
                            "was acknowledged");
        master.refused.push_back(next);
        return true;
      }
      master.current = next;
      ++figures.passwordChanges;
      return true;
    case Outcome::kRefused:
      master.refused.push_back(next);
      ++figures.refused;
      return true;
    case Outcome::kInFlight:
      // A change naming a wrong current password cannot land, acknowledged or not.
      if (wrong) {
        master.refused.push_back(next);
      } else {
        master.inFlight = next;
      }
      return false;
  }
  return false;
}

bool CrashClient::Export(Figures& figures) {
  const std::wstring target = exportFolder_ + L"\\export-" + std::to_wstring(index_) + L"-" +
                              std::to_wstring(++counter_) + L".json";
  std::string response;
  const uint32_t status = client_->Request(
      kExportEntries,
      {{"1", client_->sessionId()}, {"2", client_->Encode(kExportPassword)},
       {"3", Qn::Utf16ToUtf8(target)}, {"4", kJsonFormat}, {"5", 0}},
      &response);
  switch (OutcomeOf(status)) {
    case Outcome::kAcknowledged:
      acknowledgedExports_.push_back(target);
      ++figures.exports;
      return true;
    case Outcome::kRefused:
      refusedExports_.push_back(target);
      ++figures.refused;
      return true;
    case Outcome::kInFlight:
      otherExports_.push_back(target);
      pending_ = {PendingChange::Kind::kExport, 0, {}};
      return false;
  }
  return false;
}

void CrashClient::Reconcile(const LoadTest::StoredEntries& stored, Figures& figures,
                            std::vector<std::string>& problems) {
  using Kind = PendingChange::Kind;
  for (const std::string& problem : problems_) problems.push_back(problem);
  if (pending_.kind != Kind::kNone) ++figures.inFlight;

  // Every acknowledged add that no change in flight may have undone is there.
  std::map<std::string, std::string> added;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const bool touched = pending_.kind != Kind::kNone && pending_.kind != Kind::kExport &&
                         pending_.entry == i;
    if (entries_[i].present && !touched) added[entries_[i].id] = entries_[i].title;
  }
  const size_t missing = LoadTest::MissingAdds(added, stored);
  if (missing != 0) {
    figures.lost += missing;
    problems.push_back(std::to_string(missing) + " acknowledged entries of client " +
                       std::to_string(index_) + " are missing");
  }

  for (size_t i = 0; i < entries_.size(); ++i) {
    TrackedEntry& entry = entries_[i];
    const auto found = stored.find(entry.title);
    // An add in flight has no id yet: its title alone finds it.
    const bool there = found != stored.end() &&
                       (entry.id.empty() || found->second.value("id", std::string()) == entry.id);
    const std::string notes = there ? found->second.value("notes", std::string()) : std::string();
    const bool touched = pending_.kind != Kind::kNone && pending_.kind != Kind::kExport &&
                         pending_.entry == i;
    if (!touched) {
      if (entry.present && there && notes != entry.notes) {
        ++figures.lost;
        problems.push_back(entry.title + " holds notes \"" + notes + "\", acknowledged \"" +
                           entry.notes + "\"");
      } else if (!entry.present && found != stored.end()) {
        ++figures.unexpected;
        problems.push_back(entry.title + " is there though its delete was acknowledged");
      }
      continue;
    }
    // The change in flight: it landed whole or not at all.
    switch (pending_.kind) {
      case Kind::kAdd:
        if (there && notes != pending_.notes) {
          ++figures.unexpected;
          problems.push_back(entry.title + " was added in flight with other notes: " + notes);
        }
        entry.present = there;
        if (there) {
          entry.id = found->second.value("id", std::string());
          entry.notes = notes;
          ++figures.landed;
        }
        break;
      case Kind::kUpdate:
        if (!there) {
          ++figures.lost;
          problems.push_back(entry.title + " is gone after an update in flight");
        } else if (notes == pending_.notes) {
          entry.notes = notes;
          ++figures.landed;
        } else if (notes != entry.notes) {
          ++figures.lost;
          problems.push_back(entry.title + " holds notes \"" + notes + "\" after an update in "
                             "flight, acknowledged \"" + entry.notes + "\"");
        }
        break;
      case Kind::kDelete:
        if (!there) {
          entry.present = false;
          ++figures.landed;
        } else if (notes != entry.notes) {
          ++figures.lost;
          problems.push_back(entry.title + " holds notes \"" + notes + "\" after a delete in "
                             "flight");
        }
        break;
      case Kind::kNone:
      case Kind::kExport:
        break;
    }
  }
  // Entries that were never added leave no trace (an unanswered add that did not land).
  std::vector<TrackedEntry> kept;
  for (TrackedEntry& entry : entries_) {
    if (entry.present) {
      kept.push_back(std::move(entry));
    } else {
      titles_.erase(entry.title);
    }
  }
  entries_ = std::move(kept);
  pending_ = PendingChange();
}

void CrashClient::CheckExports(const ExportFolder& folder, Figures& figures,
                               std::vector<std::string>& problems) {
  for (const std::wstring& target : acknowledgedExports_) {
    if (const int code = folder.ReadBack(target)) {
      ++figures.lost;
      problems.push_back("acknowledged export " + Qn::Utf16ToUtf8(target) +
                         " does not read back: vault code " + std::to_string(code));
    }
  }
  // An export in flight at the kill left no file or a whole one.
  for (const std::wstring& target : otherExports_) {
    if (!FileExists(target)) continue;
    if (const int code = folder.ReadBack(target)) {
      ++figures.unexpected;
      problems.push_back("export " + Qn::Utf16ToUtf8(target) + " in flight at the kill left a "
                         "file that does not read back: vault code " + std::to_string(code));
    }
  }
  for (const std::wstring& target : refusedExports_) {
    if (FileExists(target)) {
      ++figures.unexpected;
      problems.push_back("refused export " + Qn::Utf16ToUtf8(target) + " exists");
    }
  }
  for (const auto* list : {&acknowledgedExports_, &refusedExports_, &otherExports_}) {
    for (const std::wstring& target : *list) {
      DeleteFileW(target.c_str());
      DeleteFileW((target + L".new").c_str());
    }
  }
  acknowledgedExports_.clear();
  refusedExports_.clear();
  otherExports_.clear();
}

// Opens the file after a kill: with the acknowledged master password or, when a change
// was in flight, with its new one, which then becomes the acknowledged one. No refused
// password opens it.
bool OpenAfterKill(const LoadTest::LoadVault& vault, MasterPassword& master,
                   LoadTest::StoredEntries& stored, Figures& figures,
                   std::vector<std::string>& problems) {
  int code = -1;
  stored = vault.Entries(code, master.current);
  if (code != 0 && !master.inFlight.empty()) {
    stored = vault.Entries(code, master.inFlight);
    if (code == 0) {
      master.current = master.inFlight;
      ++figures.landed;
    }
  }
  if (!master.inFlight.empty()) ++figures.inFlight;
  master.inFlight.clear();
  for (const std::string& refused : master.refused) {
    QnVarnStorageHandle handle = 0;
    if (QnVarn_OpenStorage(Qn::Utf16ToUtf8(vault.path()).c_str(), refused.c_str(), 0, &handle) ==
        0) {
      QnVarn_CloseStorage(handle);
      ++figures.unexpected;
      problems.push_back("the storage opens with the new password of a refused change");
    }
  }
  master.refused.clear();
  if (code != 0) {
    ++figures.lost;
    problems.push_back("the storage does not open with the acknowledged master password: "
                       "vault code " + std::to_string(code));
    return false;
  }
  return true;
}

// One line of figures so far, for the log of a long run.
void PrintFigures(int rounds, ULONGLONG started, uint32_t seed, const Figures& figures) {
  const double seconds = static_cast<double>(GetTickCount64() - started) / 1000.0;
  std::printf(
      "crash loop: %d rounds in %.0f s, seed %u: %llu acknowledged changes (%llu adds, %llu "
      "updates, %llu deletes, %llu master password changes, %llu exports), %llu refused, "
      "%llu in flight at the kill (%llu landed), %llu rounds left a temporary file; "
      "lost: %llu, refused or unknown but present: %llu\n",
      rounds, seconds, seed, static_cast<unsigned long long>(figures.Acknowledged()),
      static_cast<unsigned long long>(figures.adds),
      static_cast<unsigned long long>(figures.updates),
      static_cast<unsigned long long>(figures.deletes),
      static_cast<unsigned long long>(figures.passwordChanges),
      static_cast<unsigned long long>(figures.exports),
      static_cast<unsigned long long>(figures.refused),
      static_cast<unsigned long long>(figures.inFlight),
      static_cast<unsigned long long>(figures.landed),
      static_cast<unsigned long long>(figures.leftovers),
      static_cast<unsigned long long>(figures.lost),
      static_cast<unsigned long long>(figures.unexpected));
  std::fflush(stdout);
}

TEST(CrashLoop, StorageKeepsEveryAcknowledgedChangeAcrossHostKills) {
  const Options options = ReadOptions();
  std::printf("crash loop: %d rounds, seed %u\n", options.rounds, options.seed);
  std::mt19937 random(options.seed);

  LoadTest::ScopedFailureSwitch failures;
  TestSupport::PluginHost host(UniqueName(L"CrashLoop"));
  const LoadTest::ScopedLogFiles logFiles(host.Namespace());
  const LoadTest::LoadVault vault(host.Namespace());
  ASSERT_TRUE(vault.created());
  const ExportFolder exports;
  const std::wstring temporary = vault.path() + L".new";

  MasterPassword master;
  std::vector<std::unique_ptr<CrashClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<CrashClient>(i, options.seed));
  }
  Figures figures;
  std::vector<std::string> problems;
  const ULONGLONG started = GetTickCount64();
  int round = 0;
  for (; round < options.rounds; ++round) {
    ASSERT_TRUE(host.Start(L"--run-seconds 300")) << "round " << round;
    Gate opened;
    // Each client's thread counts into figures of its own, added up once it is done.
    std::vector<Figures> counted(clients.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients.size(); ++i) {
      threads.emplace_back([&, i] {
        clients[i]->RunRound(host.Namespace(), round, master, opened, exports.path(), counted[i]);
      });
    }
    const bool early = random() % kEarlyKillOneIn == 0;
    const bool failing = random() % kFailingRoundOneIn == 0;
    if (early) {
      Sleep(random() % kEarlyKillWindowMs);
    } else {
      opened.Wait(kClients);
      const ULONGLONG kill = GetTickCount64() + random() % kKillWindowMs;
      while (GetTickCount64() < kill) {
        if (!failing) {
          Sleep(static_cast<DWORD>(kill - GetTickCount64()));
          break;
        }
        Sleep(10 + random() % 40);
        failures.Set(L"ReplaceStorageFile", kFileError);
        Sleep(5 + random() % 20);
        failures.Clear(L"ReplaceStorageFile");
      }
    }
    TerminateProcess(host.Process(), 9);
    WaitForSingleObject(host.Process(), kHostEndMs);
    for (std::thread& thread : threads) thread.join();
    for (const Figures& client : counted) figures.Add(client);
    failures.Clear(L"ReplaceStorageFile");

    if (FileExists(temporary)) ++figures.leftovers;
    LoadTest::StoredEntries stored;
    const size_t before = problems.size();
    if (!OpenAfterKill(vault, master, stored, figures, problems)) {
      ADD_FAILURE() << "round " << round << ": " << problems.back();
      break;
    }
    for (auto& client : clients) {
      client->Reconcile(stored, figures, problems);
      client->CheckExports(exports, figures, problems);
    }
    for (const auto& [title, entry] : stored) {
      bool owned = false;
      for (const auto& client : clients) owned = owned || client->Owns(title);
      if (owned) continue;
      ++figures.unexpected;
      bool refused = false;
      for (const auto& client : clients) refused = refused || client->Refused(title);
      problems.push_back(title + (refused ? " is there though its add was refused"
                                          : " is there though nobody added it"));
    }
    for (size_t i = before; i < problems.size(); ++i) {
      problems[i] = "round " + std::to_string(round) + ": " + problems[i];
      std::printf("%s\n", problems[i].c_str());
    }
    if ((round + 1) % kProgressEvery == 0 && round + 1 < options.rounds) {
      PrintFigures(round + 1, started, options.seed, figures);
    }
  }
  PrintFigures(round, started, options.seed, figures);
  for (size_t i = 0; i < problems.size() && i < 20; ++i) ADD_FAILURE() << problems[i];
  EXPECT_TRUE(problems.empty()) << problems.size() << " problems";
  EXPECT_EQ(figures.lost, 0u);
  EXPECT_EQ(figures.unexpected, 0u);
  EXPECT_GT(figures.Acknowledged(), 0u);
}

}  // namespace
