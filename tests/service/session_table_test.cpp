// The session table on its own: the ordered walk and the index agree after every change,
// an existing id keeps its session, and a snapshot outlives what the table drops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/session_table.h"

namespace {

using namespace Qn::Varn;

SessionTable::SessionPtr NewSession(const std::string& id) {
  return std::make_shared<Session>(id, L"channel-" + std::wstring(id.begin(), id.end()),
                                   SessionToken{});
}

std::vector<std::string> Ids(const std::vector<SessionTable::SessionPtr>& sessions) {
  std::vector<std::string> ids;
  for (const auto& session : sessions) ids.push_back(session->id());
  return ids;
}

TEST(SessionTable, WalksInBytewiseIdOrderWhateverTheOrderOfAdding) {
  SessionTable table;
  // "\xC3" sorts after "z" as a byte (it would sort first as a signed char).
  for (const char* id : {"m", "\xC3\xA9", "a", "z", "B"}) ASSERT_TRUE(table.Add(NewSession(id)));
  EXPECT_EQ(Ids(table.Snapshot()),
            (std::vector<std::string>{"B", "a", "m", "z", "\xC3\xA9"}));
  EXPECT_EQ(table.size(), 5u);
}

TEST(SessionTable, AddKeepsTheSessionOfAnExistingId) {
  SessionTable table;
  const auto first = NewSession("s");
  ASSERT_TRUE(table.Add(first));
  const auto second = NewSession("s");
  EXPECT_FALSE(table.Add(second));
  EXPECT_EQ(table.Find("s"), first);
  EXPECT_EQ(table.Snapshot(), std::vector<SessionTable::SessionPtr>{first});
  EXPECT_TRUE(table.Holds(*first));
  EXPECT_FALSE(table.Holds(*second)) << "same id, another session";
}

TEST(SessionTable, RemoveTakesTheIdOutOfTheWalkAndTheIndex) {
  SessionTable table;
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(table.Add(NewSession(id)));
  const auto b = table.Find("b");
  table.Remove("b");
  table.Remove("nobody");  // an unknown id changes nothing
  EXPECT_EQ(table.Find("b"), nullptr);
  EXPECT_FALSE(table.Holds(*b));
  EXPECT_EQ(Ids(table.Snapshot()), (std::vector<std::string>{"a", "c"}));
  // The id may be entered again, by another session.
  const auto again = NewSession("b");
  EXPECT_TRUE(table.Add(again));
  EXPECT_EQ(table.Find("b"), again);
  table.Remove("a");
  table.Remove("b");
  table.Remove("c");
  EXPECT_TRUE(table.empty());
  EXPECT_TRUE(table.Snapshot().empty());
}

TEST(SessionTable, SnapshotLeavesOutTheExceptedSessionAndKeepsTheRestAlive) {
  SessionTable table;
  for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(table.Add(NewSession(id)));
  const std::vector<SessionTable::SessionPtr> snapshot = table.Snapshot(table.Find("b").get());
  EXPECT_EQ(Ids(snapshot), (std::vector<std::string>{"a", "c"}));
  const std::weak_ptr<Session> a = table.Find("a");
  table.Remove("a");
  EXPECT_FALSE(a.expired()) << "the snapshot still holds it";
  EXPECT_EQ(snapshot.front()->id(), "a");
}

}  // namespace
