#include "scheduler/task_scheduler.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/func_task.h"
#include "scheduler/unique_func_task.h"
#include "tests/support/task_scheduler_fixture.h"

namespace Qn {
namespace {

using std::chrono::milliseconds;
using TimePoint = TaskScheduler::TimePoint;

using SchedulerTest::Journal;
using SchedulerTest::JournalTask;
using SchedulerTest::kNoJitter;
using SchedulerTest::PinnedClockScheduler;
using SchedulerTest::TaskSchedulerTest;

TEST_F(TaskSchedulerTest, RunsInDueOrderAndEqualDueTimesInInsertionOrder) {
  Add("a", 10);
  Add("b", -5);
  Add("c", 0);
  Add("d", 10);
  Add("e", 0);
  AddStopper(1000);
  scheduler.Run();
  EXPECT_EQ(journal.ran, (std::vector<std::string>{"b", "c", "e", "a", "d", "stop"}));
  // Each task is destroyed right after it ran.
  EXPECT_EQ(journal.destroyed, journal.ran);
}

TEST_F(TaskSchedulerTest, UniqueTaskReplacesLaterNamesakeAndYieldsToEarlierOrEqual) {
  EXPECT_EQ(Add("x", 100, true), At(100));
  EXPECT_EQ(Add("x", 50, true), At(50));  // replaces the one due later
  EXPECT_EQ(journal.destroyed, std::vector<std::string>{"x"});
  EXPECT_EQ(Add("x", 50, true), At(50));  // equal: the pending one stays
  EXPECT_EQ(Add("x", 70, true), At(50));  // later: the pending one stays
  EXPECT_EQ(journal.destroyed.size(), 3u);
  AddStopper(1000);
  scheduler.Run();
  EXPECT_EQ(journal.ran, (std::vector<std::string>{"x", "stop"}));
}

TEST_F(TaskSchedulerTest, CancelHonoursMaxCountFromTheFront) {
  Add("a", 1);
  Add("b", 2);
  Add("a", 3);
  Add("a", 4);
  EXPECT_EQ(scheduler.Cancel("missing", 0), 0u);
  EXPECT_EQ(scheduler.Cancel("A", 0), 0u);  // names compare case-sensitively
  EXPECT_EQ(scheduler.Cancel("a", 1), 1u);
  // The earliest "a" went: a unique namesake at 2 ms now finds the one at 3 ms first,
  // which is later, and replaces it.
  EXPECT_EQ(Add("a", 2, true), At(2));
  EXPECT_EQ(scheduler.Cancel("a", 0), 2u);
  EXPECT_EQ(scheduler.Cancel("b", 0), 1u);
}

TEST_F(TaskSchedulerTest, StopBeforeRunKeepsTasksQueuedAndIsClearedByRun) {
  Add("later", 5);
  scheduler.Stop(false);
  scheduler.Run();  // returns at once
  EXPECT_TRUE(journal.ran.empty());
  EXPECT_TRUE(journal.destroyed.empty());
  AddStopper(10);
  scheduler.Run();  // the stop request was cleared: this run works normally
  EXPECT_EQ(journal.ran, (std::vector<std::string>{"later", "stop"}));
}

TEST_F(TaskSchedulerTest, DiscardingStopCallsOnDiscardOnceThenDestroys) {
  Add("p", 5);
  Add("q", 6);
  scheduler.Stop(true);
  scheduler.Run();
  EXPECT_TRUE(journal.ran.empty());
  EXPECT_EQ(journal.discarded, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(journal.destroyed, (std::vector<std::string>{"p", "q"}));
  EXPECT_EQ(scheduler.Cancel("p", 0), 0u);
}

TEST_F(TaskSchedulerTest, DestructionDestroysQueuedTasksWithoutOnDiscard) {
  Journal outer;
  {
    TaskScheduler local;
    local.Schedule(std::make_unique<JournalTask>("kept", false, outer), 60000, kNoJitter);
    local.Stop(false);
    local.Run();
    EXPECT_TRUE(outer.destroyed.empty());
  }
  EXPECT_EQ(outer.destroyed, std::vector<std::string>{"kept"});
  EXPECT_TRUE(outer.discarded.empty());
}

TEST_F(TaskSchedulerTest, PostponeMovesOnlyEarlierTasks) {
  Add("soon", 1000, true);
  Add("late", 10000, true);
  scheduler.Postpone(5000);
  // Read the due times back through unique namesakes: a namesake due at or after the
  // pending one leaves it in place and reports its due time.
  EXPECT_EQ(Add("soon", 5000, true), At(5000));
  EXPECT_EQ(Add("late", 10000, true), At(10000));
  EXPECT_EQ(Add("soon", 4999, true), At(4999));  // and 5000 really was the new due time
}

TEST_F(TaskSchedulerTest, ExceptionFromTaskReachesRunCallerAndLeavesQueue) {
  scheduler.Schedule(std::make_unique<FuncTask>(std::function<void()>()), 0, kNoJitter);
  Add("next", 10);
  EXPECT_THROW(scheduler.Run(), std::bad_function_call);
  EXPECT_EQ(scheduler.Cancel("next", 0), 1u);
  EXPECT_EQ(scheduler.Cancel("FuncTask", 0), 0u);  // the failed task was destroyed
}

// The run loop sleeps on its condition variable; these tests end only if a change wakes
// it (a lost wake-up makes them hang until CTest's timeout).
TEST(TaskSchedulerWakeTest, ScheduleWakesLoopWaitingOnEmptyQueue) {
  TaskScheduler scheduler;
  bool ran = false;
  std::thread loop([&] { scheduler.Run(); });
  std::this_thread::sleep_for(milliseconds(50));  // let the loop reach its wait
  scheduler.Schedule(std::make_unique<FuncTask>([&] {
                       ran = true;
                       scheduler.Stop(false);
                     }),
                     0, kNoJitter);
  loop.join();
  EXPECT_TRUE(ran);
}

TEST(TaskSchedulerWakeTest, EarlierTaskWakesLoopWaitingForLaterOne) {
  TaskScheduler scheduler;
  std::vector<std::string> order;
  scheduler.Schedule(std::make_unique<UniqueFuncTask>("hour", [&] { order.push_back("hour"); }),
                     3600 * 1000, kNoJitter);
  std::thread loop([&] { scheduler.Run(); });
  std::this_thread::sleep_for(milliseconds(50));
  scheduler.Schedule(std::make_unique<UniqueFuncTask>("soon",
                                                      [&] {
                                                        order.push_back("soon");
                                                        scheduler.Stop(false);
                                                      }),
                     20, kNoJitter);
  loop.join();
  EXPECT_EQ(order, std::vector<std::string>{"soon"});
  EXPECT_EQ(scheduler.Cancel("hour", 0), 1u);
}

TEST(TaskSchedulerWakeTest, StopFromAnotherThreadEndsWaitingLoop) {
  TaskScheduler scheduler;
  scheduler.Schedule(std::make_unique<UniqueFuncTask>("hour", [] {}), 3600 * 1000, kNoJitter);
  std::thread loop([&] { scheduler.Run(); });
  std::this_thread::sleep_for(milliseconds(50));
  scheduler.Stop(false);
  loop.join();
  EXPECT_EQ(scheduler.Cancel("hour", 0), 1u);
}

// Processor time the calling thread has used so far, in 100 ns units.
uint64_t ThreadProcessorTime() {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
  return ((uint64_t{kernel.dwHighDateTime} << 32) | kernel.dwLowDateTime) +
         ((uint64_t{user.dwHighDateTime} << 32) | user.dwLowDateTime);
}

// A loop waiting for a task due a century from now (past the year 2106) must sleep: it
// may use next to no processor time while it waits. This checks that the wait is not a
// busy loop, not how fast anything runs.
TEST(TaskSchedulerWakeTest, LoopSleepsWhileTheOnlyTaskIsDueFarInTheFuture) {
  TaskScheduler scheduler;
  const int64_t century = int64_t{100} * 365 * 24 * 3600 * 1000;
  scheduler.Schedule(std::make_unique<UniqueFuncTask>("far", [] {}), century, kNoJitter);
  uint64_t used = 0;
  std::thread loop([&] {
    const uint64_t before = ThreadProcessorTime();
    scheduler.Run();
    used = ThreadProcessorTime() - before;
  });
  std::this_thread::sleep_for(milliseconds(1000));
  scheduler.Stop(false);
  loop.join();
  EXPECT_LT(used, uint64_t{2000000}) << "run loop used " << used / 10000 << " ms of processor time";
  EXPECT_EQ(scheduler.Cancel("far", 0), 1u);
}

TEST(TaskSchedulerJitterTest, DueTimeLiesWithinJitter) {
  PinnedClockScheduler scheduler;
  const int64_t jitter = 7;
  for (int i = 0; i < 50; ++i) {
    const TimePoint due =
        scheduler.Schedule(std::make_unique<UniqueFuncTask>("j" + std::to_string(i), [] {}), 100,
                           jitter);
    EXPECT_GE(due, scheduler.pinned + milliseconds(100));
    EXPECT_LE(due, scheduler.pinned + milliseconds(107));
  }
}

}  // namespace
}  // namespace Qn
