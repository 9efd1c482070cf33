// UniqueFuncTask by its name and its unique flag, as the scheduler resolves it: a
// unique task named "FuncTask" yields to a pending FuncTask, while FuncTasks, all of that
// name, never resolve against each other.
#include "scheduler/unique_func_task.h"

#include <gtest/gtest.h>

#include <memory>

#include "scheduler/func_task.h"
#include "scheduler/task_scheduler.h"
#include "tests/support/task_scheduler_fixture.h"

namespace Qn {
namespace {

using SchedulerTest::kNoJitter;
using SchedulerTest::TaskSchedulerTest;
using TimePoint = TaskScheduler::TimePoint;

TEST_F(TaskSchedulerTest, UniqueNameMatchesFuncTasksButFuncTasksNeverResolve) {
  int runs = 0;
  scheduler.Schedule(std::make_unique<FuncTask>([&] { ++runs; }), 10, kNoJitter);
  scheduler.Schedule(std::make_unique<FuncTask>([&] { ++runs; }), 10, kNoJitter);
  // A unique task called "FuncTask" finds the first pending FuncTask, due earlier.
  const TimePoint kept = scheduler.Schedule(
      std::make_unique<UniqueFuncTask>("FuncTask", [&] { runs += 100; }), 20, kNoJitter);
  EXPECT_EQ(kept, At(10));
  EXPECT_EQ(scheduler.Cancel("FuncTask", 0), 2u);
}

}  // namespace
}  // namespace Qn
