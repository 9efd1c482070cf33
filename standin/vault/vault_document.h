// VaultDocument: the decrypted contents of one storage, as JSON:
//
//   {"version":1, "created":s, "changed":s, "recoveryCreated":s, "syncKey":"hex",
//    "settings":{name:value,...}, "entries":[entry,...]}
//
// Times are 64-bit seconds since 1970 (UTC). An entry is a JSON object with the members
// "id" (assigned here: 32 hexadecimal digits), "title", "url", "username", "password",
// "notes" (texts, "" when not given), "created", "modified", "passwordChanged" (times
// kept here) and any other members the caller gave, kept as given.
//
// The storage changes its document in place: BeginChange starts a change, every change
// made after it is recorded (UndoJournal), and RollBack undoes them all (the storage rolls back when
// the write of the changed document fails), CommitChange keeps them. Entries are found
// by id and by URL through an EntryIndex, which follows every change and every rollback.
// Every text of a
// document, and every text a change replaced, is overwritten with zeros when it goes.
// Not safe for concurrent use; the storage serialises access.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "product/qn_varnlib_32.h"
#include "standin/vault/entry_index.h"
#include "standin/vault/secret_buffer.h"
#include "standin/vault/secret_json.h"
#include "standin/vault/undo_journal.h"

namespace VaultStandin {

class VaultDocument {
 public:
  static constexpr int kVersion = 1;
  // The nesting level of an entry's object inside the document.
  static constexpr size_t kEntryLevel = 2;
  static constexpr char kEncryptionToken[] = "EncryptionToken";
  // Passwords scoring below this are reported as weak by Analyze.
  static constexpr int32_t kWeakScore = 50;
  // Passwords unchanged for longer than this are reported as old by Analyze.
  static constexpr int64_t kOldAfterSeconds = 365LL * 24 * 60 * 60;
  // The times an import may carry: 1970-01-01 to 9999-12-31 (UTC), in seconds.
  static constexpr int64_t kEarliestTime = 0;
  static constexpr int64_t kLatestTime = 253402300799LL;

  VaultDocument() = default;
  VaultDocument(const VaultDocument& other) : root_(CopyJson(other.root_)) { RebuildIndex(); }
  VaultDocument& operator=(VaultDocument other);
  ~VaultDocument();

  // Starts recording changes (keeping any recorded before). Until CommitChange or
  // RollBack, each change keeps what it replaced.
  void BeginChange();
  // Keeps the changes since BeginChange; what they replaced is wiped.
  void CommitChange();
  // Undoes every change since BeginChange: the document is as it was then, entries in
  // their order, members and indexes as before.
  void RollBack();

  // A new storage's contents: a random "EncryptionToken" and sync key, no entries.
  static QnVarnResult CreateNew(int64_t now, VaultDocument& document);
  // kDamagedFile when the text is not a document of this version and shape: every member
  // of the header above present and of its kind, and nested no deeper than an entry may be
  // (JsonNesting::kMaxDepth below the entries' array) (integers, not floats or texts; settings
  // all texts; entries objects with a text "id", texts and integer times where present).
  static QnVarnResult Parse(const SecretText& text, VaultDocument& document);
  SecretText Serialize() const;

  QnVarnResult GetSetting(std::string_view name, SecretText& value) const;
  void SetSetting(std::string_view name, std::string_view value);

  // Entry texts are compact JSON. The list leaves out every "password".
  std::string ListEntries() const;
  QnVarnResult GetEntry(std::string_view id, SecretText& entry) const;
  // `entry` is a JSON object text; its "id" and times are replaced. Answers the stored
  // entry. kBadArgument for a text nested beyond JsonNesting::kMaxDepth.
  QnVarnResult AddEntry(std::string_view entry, int64_t now, SecretText& added);
  // `entry` is a JSON object text with the "id" of a stored entry; it replaces that
  // entry's members (members it lacks are gone, the standard texts become "").
  QnVarnResult UpdateEntry(std::string_view entry, int64_t now);
  QnVarnResult DeleteEntry(std::string_view id);
  // Entries whose host serves the URL's host (HostMatcher), with their passwords.
  QnVarnResult EntriesByUrl(std::string_view url, SecretText& entries) const;

  // Adds imported entries (objects without "id"): fresh ids; times kept when they are
  // integers, else now. kBadArgument when one is not an acceptable entry (a standard
  // text of another kind, an integer time outside kEarliestTime..kLatestTime); then none
  // is added.
  QnVarnResult AddImported(const nlohmann::json& entries, int64_t now, uint32_t& count);
  // Every entry without its "id", for an export.
  nlohmann::json ExportableEntries() const;
  size_t EntryCount() const;

  // Adds what `other` has and this lacks (entries by id, secure settings by name); an
  // entry in both takes the one modified later. Answers how many entries changed.
  uint32_t MergeFrom(const VaultDocument& other);

  // {"version", "entryCount", "created", "changed", "recoveryCreated"}.
  nlohmann::json Info() const;
  // {"weak":[ids], "reused":[ids], "old":[ids]}; entries without a password are left out.
  // Reused: the same password as another entry. Old: unchanged for kOldAfterSeconds.
  std::string Analyze(int64_t now) const;

  // Whether `value` is an integer time within kEarliestTime..kLatestTime.
  static bool IsSaneTime(const nlohmann::json& value);

  int64_t recoveryCreated() const;
  void SetRecoveryCreated(int64_t seconds);
  // Stamps the document as changed now.
  void Touch(int64_t now);
  // The key that sync codes of this storage are made and checked with.
  std::vector<uint8_t> SyncKey() const;

 private:
  nlohmann::json& Entries() { return root_["entries"]; }
  const nlohmann::json& Entries() const { return root_.at("entries"); }

  // Sets a member of the root, recording the old value.
  void SetRootMember(const char* name, nlohmann::json value);
  // Appends an entry and files it in the indexes.
  void AppendEntry(nlohmann::json entry);
  // Replaces the entry at `position` (of the same id), recording or wiping the old one.
  void ReplaceEntry(size_t position, nlohmann::json entry);
  // Position of the first entry with `id`, or npos.
  size_t FindEntry(std::string_view id) const;

  // The index: rebuilt whole after a parse or rollback, kept by each change otherwise.
  void RebuildIndex();

  nlohmann::json root_;
  EntryIndex index_;
  // What the changes since BeginChange replaced.
  UndoJournal journal_;
  // The length of the last serialised text, the room reserved for the next.
  mutable size_t serializedSize_ = 0;
  // The same for the entry list.
  mutable size_t listedSize_ = 0;
};

}  // namespace VaultStandin
