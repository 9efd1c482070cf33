// The undo journal on a document's root: after any sequence of changes since Begin, a
// rollback gives the root exactly as it was; after a commit, or without Begin, nothing is
// undone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/vault/undo_journal.h"

namespace VaultStandin {
namespace {

using Json = nlohmann::json;

// Parses a fresh root on each call, so a changed root can be compared with another call. Its three
// entries give a first, a middle and a last position, 0 to 2, and the first entry appended to them
// lands at 3.
Json StartRoot() {
  return Json::parse(R"({"changed":1,"recoveryCreated":0,
    "settings":{"EncryptionToken":"ab","Theme":"dark"},
    "entries":[{"id":"e1","password":"one"},{"id":"e2","password":"two"},
               {"id":"e3","password":"three"}]})");
}

enum class Op { kAppend, kReplace, kErase, kSetting, kRootMember };
struct Change {
  Op op;
  size_t position;   // kReplace, kErase
  const char* name;  // kSetting, kRootMember; the id for kAppend and kReplace
  const char* value;
};

// Makes the change on `root` as the document does, telling `journal` what it replaced.
void Apply(const Change& change, Json& root, UndoJournal& journal) {
  Json& entries = root["entries"];
  switch (change.op) {
    case Op::kAppend:
      entries.push_back({{"id", change.name}, {"password", change.value}});
      journal.Appended();
      break;
    case Op::kReplace:
      // The old entry is moved into the journal, which leaves its slot in the array for the next
      // line to fill. Telling the journal after the assignment would record the new entry instead
      // of the old.
      journal.Replaced(change.position, std::move(entries[change.position]));
      entries[change.position] = {{"id", change.name}, {"password", change.value}};
      break;
    case Op::kErase:
      // Moving the value out keeps the array's length, so the position still holds for the erase
      // that follows.
      journal.Erased(change.position, std::move(entries[change.position]));
      entries.erase(change.position);
      break;
    case Op::kSetting: {
      Json& settings = root["settings"];
      const auto existing = settings.find(change.name);
      // Looked up before the assignment below, since operator[] creates a missing member. The flag
      // tells an added setting, which a rollback has to remove, from a changed one, whose old
      // value has to come back.
      const bool existed = existing != settings.end();
      journal.SettingSet(change.name, existed, existed ? std::move(*existing) : Json());
      settings[change.name] = change.value;
      break;
    }
    case Op::kRootMember:
      // operator[] would add a missing member as null, and no flag reports that, so kRootMember is
      // for members StartRoot already has. std::stoll keeps the new value a number like the old
      // one: "7" becomes 7.
      journal.RootMemberSet(change.name, std::move(root[change.name]));
      root[change.name] = std::stoll(change.value);
      break;
  }
}

TEST(UndoJournalTest, RollBackRestoresTheRootAfterEverySequence) {
  struct Case {
    const char* what;
    std::vector<Change> changes;
  };
  // Positions count in the array as it stands when that change runs. In the last case the append
  // puts e4 at 3, the replacement changes it there, and erasing 0 then shifts it to 2, so the
  // changes have to be undone from the newest to the oldest.
  const Case cases[] = {
      {"nothing", {}},
      {"an append", {{Op::kAppend, 0, "e4", "four"}}},
      {"two appends", {{Op::kAppend, 0, "e4", "four"}, {Op::kAppend, 0, "e5", "five"}}},
      {"a replacement", {{Op::kReplace, 1, "e2", "changed"}}},
      {"the same entry replaced twice",
       {{Op::kReplace, 0, "e1", "first"}, {Op::kReplace, 0, "e1", "second"}}},
      {"an erasure in the middle", {{Op::kErase, 1, nullptr, nullptr}}},
      {"a replaced entry erased", {{Op::kReplace, 0, "e1", "x"}, {Op::kErase, 0, nullptr, nullptr}}},
      {"erasures then an append",
       {{Op::kErase, 2, nullptr, nullptr}, {Op::kErase, 0, nullptr, nullptr},
        {Op::kAppend, 0, "e4", "four"}}},
      {"an appended entry erased", {{Op::kAppend, 0, "e4", "four"}, {Op::kErase, 3, nullptr, nullptr}}},
      {"a setting changed", {{Op::kSetting, 0, "Theme", "light"}}},
      {"a setting added", {{Op::kSetting, 0, "New", "value"}}},
      {"a setting added, then changed",
       {{Op::kSetting, 0, "New", "value"}, {Op::kSetting, 0, "New", "other"}}},
      {"root members", {{Op::kRootMember, 0, "changed", "7"}, {Op::kRootMember, 0, "recoveryCreated", "9"}}},
      {"everything at once",
       {{Op::kRootMember, 0, "changed", "7"}, {Op::kAppend, 0, "e4", "four"},
        {Op::kSetting, 0, "Theme", "light"}, {Op::kReplace, 3, "e4", "FOUR"},
        {Op::kErase, 0, nullptr, nullptr}, {Op::kSetting, 0, "New", "value"},
        {Op::kRootMember, 0, "changed", "8"}}},
  };
  for (const Case& c : cases) {
    Json root = StartRoot();
    UndoJournal journal;
    journal.Begin();
    for (const Change& change : c.changes) Apply(change, root, journal);
    journal.RollBack(root);
    EXPECT_EQ(root, StartRoot()) << c.what;
    // A rollback ends the recording: a later change is not undone by the next one.
    Apply({Op::kSetting, 0, "After", "x"}, root, journal);
    journal.RollBack(root);
    EXPECT_EQ(root["settings"].value("After", ""), "x") << c.what;
  }
}

TEST(UndoJournalTest, CommittedOrUnrecordedChangesStay) {
  const std::vector<Change> changes = {{Op::kReplace, 0, "e1", "x"},
                                       {Op::kErase, 1, nullptr, nullptr},
                                       {Op::kSetting, 0, "Theme", "light"},
                                       {Op::kRootMember, 0, "changed", "5"}};
  // Made by the same Apply with a journal that never began, so it holds the plain result of the
  // changes: e1 replaced, e2 erased, Theme light and changed 5.
  Json expected = StartRoot();
  {
    UndoJournal scratch;
    for (const Change& change : changes) Apply(change, expected, scratch);
  }
  // If the changes did nothing, both comparisons below would pass even for a root that was rolled
  // back.
  ASSERT_NE(expected, StartRoot());

  Json committed = StartRoot();
  UndoJournal journal;
  journal.Begin();
  for (const Change& change : changes) Apply(change, committed, journal);
  journal.Commit();
  journal.RollBack(committed);
  EXPECT_EQ(committed, expected);

  Json unrecorded = StartRoot();
  UndoJournal idle;
  for (const Change& change : changes) Apply(change, unrecorded, idle);
  idle.RollBack(unrecorded);
  EXPECT_EQ(unrecorded, expected);
}

TEST(UndoJournalTest, BeginAgainKeepsWhatWasRecorded) {
  Json root = StartRoot();
  UndoJournal journal;
  journal.Begin();
  Apply({Op::kAppend, 0, "e4", "four"}, root, journal);
  // If this second Begin dropped the earlier record, the rollback would put e1 back but leave e4
  // at the end.
  journal.Begin();
  Apply({Op::kErase, 0, nullptr, nullptr}, root, journal);
  journal.RollBack(root);
  EXPECT_EQ(root, StartRoot());
}

}  // namespace
}  // namespace VaultStandin
