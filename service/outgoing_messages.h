// OutgoingMessages: the sessions that were given messages under the plug-in's locks,
// sent to once those locks are released. No lock is held across a send, so a client that
// is slow, gone or not yet serving its channel makes no other client wait.
//
// Declare it before the lock guards, so that it goes after them:
//
//   OutgoingMessages outgoing;
//   std::lock_guard sessions(sessionsLock_);
//   const Session::SharedBody body = Session::NotifyBody(event, 0);
//   for (const auto& [id, session] : sessions_) {
//     session->PostNotify(body);
//     outgoing.Add(session);
//   }
//   // the guard releases the lock, then `outgoing` flushes every session in turn
//
// Each session keeps the order in which its messages were posted (Session::Flush);
// sessions are flushed in the order they were added. Nothing escapes the destructor.
#pragma once

#include <memory>
#include <vector>

#include "service/session.h"

namespace Qn::Varn {

class OutgoingMessages {
 public:
  OutgoingMessages() = default;
  OutgoingMessages(const OutgoingMessages&) = delete;
  OutgoingMessages& operator=(const OutgoingMessages&) = delete;
  ~OutgoingMessages();

  void Add(std::shared_ptr<const Session> session);
  // Adds each, in order.
  void Add(std::vector<std::shared_ptr<Session>> sessions);
  // Flushes every session added so far, in order, and forgets them. The caller holds no
  // plug-in lock.
  void Flush();

 private:
  std::vector<std::shared_ptr<const Session>> sessions_;
};

}  // namespace Qn::Varn
