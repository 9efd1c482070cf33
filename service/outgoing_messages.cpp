#include "service/outgoing_messages.h"

#include <utility>

namespace Qn::Varn {

OutgoingMessages::~OutgoingMessages() {
  try {
    Flush();
  } catch (...) {
    // A send that failed to be made leaves its message unsent; the client is told
    // nothing further, as with any failed send.
  }
}

void OutgoingMessages::Add(std::shared_ptr<const Session> session) {
  sessions_.push_back(std::move(session));
}

void OutgoingMessages::Add(std::vector<std::shared_ptr<Session>> sessions) {
  sessions_.reserve(sessions_.size() + sessions.size());
  for (auto& session : sessions) sessions_.push_back(std::move(session));
}

void OutgoingMessages::Flush() {
  std::vector<std::shared_ptr<const Session>> sessions;
  sessions.swap(sessions_);
  for (const auto& session : sessions) session->Flush();
}

}  // namespace Qn::Varn
