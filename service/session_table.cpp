/*
 * Both maps share ownership of the same session objects. The hash index answers look-ups and
 * decides whether an id is taken; the ordered map serves only the walk in Snapshot and the size
 * queries.
 */
#include "service/session_table.h"

namespace Qn::Varn {

SessionTable::SessionPtr SessionTable::Find(const std::string& id) const {
  const auto entry = index_.find(id);
  return entry != index_.end() ? entry->second : nullptr;
}

bool SessionTable::Holds(const Session& session) const {
  const auto entry = index_.find(session.id());
  // Compares addresses, not ids, so a later session with the same id doesn't pass for this one.
  return entry != index_.end() && entry->second.get() == &session;
}

bool SessionTable::Add(const SessionPtr& session) {
  // The index refuses a duplicate before the ordered map is touched, so both keep the same ids.
  if (!index_.emplace(session->id(), session).second) return false;
  ordered_.emplace(session->id(), session);
  return true;
}

void SessionTable::Remove(const std::string& id) {
  ordered_.erase(id);
  index_.erase(id);
}

std::vector<SessionTable::SessionPtr> SessionTable::Snapshot(const Session* except) const {
  std::vector<SessionPtr> sessions;
  sessions.reserve(ordered_.size());
  for (const auto& [id, session] : ordered_) {
    if (session.get() != except) sessions.push_back(session);
  }
  return sessions;
}

}  // namespace Qn::Varn
