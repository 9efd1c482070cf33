// The pipe server's instance policy as a table of states and its decisions, without
// pipes: when a connect makes one more listener, how many spares a sweep retires, when a
// sweep tops the listeners up, and when a finished connection listens again.
#include <gtest/gtest.h>

#include <cstdint>

#include "standin/ipc/instance_policy.h"

namespace QnIpcStandin {
namespace {

constexpr uint64_t kConnectedAt = 50000;  // a tick count well past the start

// A policy with `listening` instances listening, `retiring` of them retiring, and the
// last connect at kConnectedAt.
InstancePolicy PolicyWith(uint32_t listening, uint32_t retiring) {
  InstancePolicy policy;
  for (uint32_t i = 0; i < listening; ++i) policy.OnListening();
  for (uint32_t i = 0; i < retiring; ++i) policy.RetireOne();
  policy.OnConnect(kConnectedAt);
  return policy;
}

TEST(InstancePolicyTest, DecidesByLiveListenersInstancesAndIdleTime) {
  struct Case {
    const char* what;
    uint32_t listening;
    uint32_t retiring;
    size_t instances;
    uint64_t sinceConnect;  // milliseconds from the last connect to the sweep
    bool addsOnConnect;
    uint32_t spares;
    bool topUp;
    bool listensAgain;
  };
  const Case cases[] = {
      {"the channel as it starts", 64, 0, 64, 0, true, 0, false, true},
      {"a crowd still connecting", 300, 0, 300, 999, false, 0, false, true},
      {"a crowd gone for the trim time", 300, 0, 300, 1000, false, 236, false, true},
      {"one spare, idle", 65, 0, 65, 5000, true, 1, false, true},
      {"no spare, idle", 64, 0, 64, 5000, true, 0, false, true},
      {"retiring ones are not spares again", 300, 236, 300, 5000, true, 0, false, true},
      {"retiring ones are not counted live", 100, 30, 100, 5000, true, 6, false, true},
      {"just below the burst limit", 255, 0, 255, 0, true, 0, false, true},
      {"at the burst limit", 256, 0, 256, 0, false, 0, false, true},
      {"below the burst limit once retiring are left out", 300, 50, 300, 0, true, 0, false, true},
      {"one below the instance limit", 100, 0, 511, 0, true, 0, false, true},
      {"at the instance limit", 100, 0, 512, 0, false, 0, false, true},
      {"beyond the instance limit", 100, 0, 513, 0, false, 0, false, false},
      {"at the fewest kept", 32, 0, 32, 0, true, 0, false, true},
      {"below the fewest kept", 31, 0, 31, 0, true, 0, true, true},
      {"below the fewest kept once retiring are left out", 40, 10, 40, 5000, true, 0, true, true},
      {"none listening", 0, 0, 0, 5000, true, 0, true, true},
  };
  for (const Case& c : cases) {
    const InstancePolicy policy = PolicyWith(c.listening, c.retiring);
    EXPECT_EQ(policy.AddsOnConnect(c.instances), c.addsOnConnect) << c.what;
    EXPECT_EQ(policy.SparesAt(kConnectedAt + c.sinceConnect), c.spares) << c.what;
    EXPECT_EQ(policy.NeedsTopUp(), c.topUp) << c.what;
    EXPECT_EQ(policy.ListensAgain(c.instances), c.listensAgain) << c.what;
  }
}

TEST(InstancePolicyTest, EndedListenersAndConnectsChangeTheCounts) {
  InstancePolicy policy = PolicyWith(70, 0);
  const uint64_t idle = kConnectedAt + InstancePolicy::kIdleTrimMs;
  EXPECT_EQ(policy.SparesAt(idle), 6u);
  for (int i = 0; i < 6; ++i) policy.RetireOne();
  EXPECT_EQ(policy.SparesAt(idle), 0u);
  // The retired ones end: neither listening nor retiring any more.
  for (int i = 0; i < 6; ++i) policy.OnListenEnded(true);
  EXPECT_EQ(policy.SparesAt(idle), 0u);
  policy.OnListening();
  EXPECT_EQ(policy.SparesAt(idle), 1u);
  // One that was not retiring ends with a connect: one fewer listening, and the idle
  // time starts again from the connect.
  policy.OnListenEnded(false);
  policy.OnListening();
  policy.OnListening();
  policy.OnListenEnded(false);
  EXPECT_EQ(policy.SparesAt(idle), 1u);
  policy.OnConnect(idle);
  EXPECT_EQ(policy.SparesAt(idle + InstancePolicy::kIdleTrimMs - 1), 0u);
  EXPECT_EQ(policy.SparesAt(idle + InstancePolicy::kIdleTrimMs), 1u);
  // Down to the fewest kept, and one below.
  for (int i = 0; i < 65 - 32; ++i) policy.OnListenEnded(false);
  EXPECT_FALSE(policy.NeedsTopUp());
  policy.OnListenEnded(false);
  EXPECT_TRUE(policy.NeedsTopUp());
}

}  // namespace
}  // namespace QnIpcStandin
