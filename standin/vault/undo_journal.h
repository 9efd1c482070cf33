// UndoJournal: what the changes to a vault document replaced since Begin, enough to undo
// them all.
//
// Each change tells the journal what it replaced, by move. While recording, the journal
// keeps it; otherwise (and on Commit) it is overwritten with zeros at once, so a replaced
// text never outlives its change unless a rollback may need it. RollBack undoes the kept
// changes newest first on the document's root, which then is as it was at Begin: entries
// in their order, settings and root members as before. The document's indexes are not
// the journal's to keep; they are rebuilt after a rollback.
// Not safe for concurrent use; the document's owner serialises access.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace VaultStandin {

class UndoJournal {
 public:
  UndoJournal() = default;
  UndoJournal(const UndoJournal&) = delete;
  UndoJournal& operator=(const UndoJournal&) = delete;
  ~UndoJournal() { Commit(); }

  // Starts recording (keeping any changes recorded before).
  void Begin() { recording_ = true; }
  // Forgets the kept changes, wiping what they replaced, and stops recording.
  void Commit();
  // Undoes every kept change on `root` (whose "entries" and "settings" the changes were
  // made to), newest first, and stops recording.
  void RollBack(nlohmann::json& root);

  // An entry was appended to the end of the entries.
  void Appended();
  // The entry at `position` was replaced; `old` is what it was.
  void Replaced(size_t position, nlohmann::json old);
  // The entry at `position` is erased; `old` is the entry.
  void Erased(size_t position, nlohmann::json old);
  // The setting `name` was set; `old` is its value when it `existed`.
  void SettingSet(std::string name, bool existed, nlohmann::json old);
  // The root member `name` was set; `old` is its value.
  void RootMemberSet(std::string name, nlohmann::json old);

 private:
  struct Undo {
    enum class Kind { kAppended, kReplaced, kErased, kSetting, kRootMember };
    Kind kind;
    size_t position = 0;   // of the entry (kReplaced, kErased)
    std::string name;      // of the setting or root member
    bool existed = false;  // whether the setting was there (kSetting)
    nlohmann::json old;    // the entry, setting value or member replaced
  };

  // Keeps `undo` while recording, else wipes what it holds.
  void Keep(Undo undo);

  bool recording_ = false;
  std::vector<Undo> undos_;
};

}  // namespace VaultStandin
