// The session record on its own: its task table.
#include <gtest/gtest.h>

#include <string>

#include "service/session.h"

namespace {

using namespace Qn::Varn;

Session MakeSession() {
  SessionToken token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(0xA0 + i);
  return Session("id", L"channel", token);
}

TEST(SessionTasks, TableOperations) {
  Session session = MakeSession();
  EXPECT_TRUE(session.IsTaskTerminated(7));  // absent counts as terminated
  EXPECT_TRUE(session.AddTask(7));
  EXPECT_FALSE(session.IsTaskTerminated(7));
  session.TerminateTask(7);
  EXPECT_TRUE(session.IsTaskTerminated(7));
  EXPECT_FALSE(session.AddTask(7));  // already there: refused, stays terminated
  EXPECT_TRUE(session.IsTaskTerminated(7));
  session.TerminateTask(8);  // unknown: ignored
  EXPECT_EQ(session.Tasks(), (std::map<uint32_t, bool>{{7, true}}));
  session.RemoveTask(7);
  EXPECT_TRUE(session.AddTask(7));  // the same id again after removal starts fresh
  EXPECT_FALSE(session.IsTaskTerminated(7));
}

}  // namespace
