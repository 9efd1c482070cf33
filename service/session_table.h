// SessionTable: the plug-in's sessions by id, kept in two forms that change together: an
// ordered map, so that a walk over all sessions visits them in ascending id order
// (compared bytewise), and a hash index, so that a look-up costs the same with one
// session or ten thousand.
//
// Contract:
// - Not synchronised: the owner guards every call with one lock (the plug-in's
//   sessionsLock_).
// - Add never replaces: a session whose id is present is refused and the existing one
//   stays.
// - Snapshot copies the sessions to tell, in id order, so that the owner can queue
//   messages to them once its lock is released; the copies keep their sessions alive
//   after the table has dropped them.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/session.h"

namespace Qn::Varn {

class SessionTable {
 public:
  using SessionPtr = std::shared_ptr<Session>;

  // The session of `id`, or null.
  SessionPtr Find(const std::string& id) const;
  // True when `session` is the table's session of its id (not another one since entered
  // under the same id).
  bool Holds(const Session& session) const;
  // Enters `session` unless its id is present; true when entered.
  [[nodiscard]] bool Add(const SessionPtr& session);
  // Removes the session of `id`, if any.
  void Remove(const std::string& id);

  bool empty() const { return ordered_.empty(); }
  size_t size() const { return ordered_.size(); }

  // Every session but `except` (none when null), in ascending id order.
  std::vector<SessionPtr> Snapshot(const Session* except = nullptr) const;

 private:
  std::map<std::string, SessionPtr> ordered_;
  std::unordered_map<std::string, SessionPtr> index_;
};

}  // namespace Qn::Varn
