#include "standin/vault/undo_journal.h"

#include <utility>

#include "standin/vault/secret_json.h"

namespace VaultStandin {

using Json = nlohmann::json;

void UndoJournal::Commit() {
  for (Undo& undo : undos_) WipeJson(undo.old);
  undos_.clear();
  recording_ = false;
}

void UndoJournal::RollBack(Json& root) {
  Json& entries = root["entries"];
  Json& settings = root["settings"];
  for (auto undo = undos_.rbegin(); undo != undos_.rend(); ++undo) {
    switch (undo->kind) {
      case Undo::Kind::kAppended:
        WipeJson(entries[entries.size() - 1]);
        entries.erase(entries.size() - 1);
        break;
      case Undo::Kind::kReplaced:
        WipeJson(entries[undo->position]);
        entries[undo->position] = std::move(undo->old);
        break;
      case Undo::Kind::kErased:
        entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(undo->position),
                       std::move(undo->old));
        break;
      case Undo::Kind::kSetting: {
        const auto current = settings.find(undo->name);
        if (current != settings.end()) WipeJson(*current);
        if (undo->existed) {
          settings[undo->name] = std::move(undo->old);
        } else {
          settings.erase(undo->name);
        }
        break;
      }
      case Undo::Kind::kRootMember:
        root[undo->name] = std::move(undo->old);
        break;
    }
  }
  undos_.clear();
  recording_ = false;
}

void UndoJournal::Appended() { Keep({Undo::Kind::kAppended, 0, std::string(), false, Json()}); }

void UndoJournal::Replaced(size_t position, Json old) {
  Keep({Undo::Kind::kReplaced, position, std::string(), false, std::move(old)});
}

void UndoJournal::Erased(size_t position, Json old) {
  Keep({Undo::Kind::kErased, position, std::string(), false, std::move(old)});
}

void UndoJournal::SettingSet(std::string name, bool existed, Json old) {
  Keep({Undo::Kind::kSetting, 0, std::move(name), existed, std::move(old)});
}

void UndoJournal::RootMemberSet(std::string name, Json old) {
  Keep({Undo::Kind::kRootMember, 0, std::move(name), true, std::move(old)});
}

void UndoJournal::Keep(Undo undo) {
  if (recording_) {
    undos_.push_back(std::move(undo));
  } else {
    WipeJson(undo.old);
  }
}

}  // namespace VaultStandin
