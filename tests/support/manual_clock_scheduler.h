// ManualClockScheduler: the real task scheduler with a clock the test moves.
//
// Now() starts 30 days in the past and moves only by Advance, so every due time the
// scheduler computes is already past on the system clock: the tasks are taken in due
// order by RunDue/Advance on the test's thread, and a task is run when it is due on
// the test's clock, never because real time passed. Schedule and Cancel are recorded
// (name, delay, resulting due time) and may come from any thread; WaitForSchedules
// waits for calls made on a library's thread. Nothing calls Run.
//
// Meant for tasks that are all unique: the pending due time is kept per name.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "scheduler/task_scheduler.h"

namespace TestSupport {

class ManualClockScheduler : public Qn::TaskScheduler {
 public:
  struct Call {
    std::string name;
    int64_t delay;  // milliseconds
    TimePoint due;  // as returned by Schedule
  };

  ManualClockScheduler();

  TimePoint Now() override;
  TimePoint Schedule(std::unique_ptr<Qn::Task> task, int64_t delay, const int64_t& jitter) override;
  uint32_t Cancel(const std::string& name, uint32_t maxCount) override;

  // Moves the clock by `seconds`, then runs every task due by then, in due order,
  // including those the tasks themselves schedule for no later than that.
  void Advance(int64_t seconds);
  void RunDue() { Advance(0); }

  std::vector<Call> Calls() const;
  // Delays (in seconds) of the Schedule calls made for `name`, in call order.
  std::vector<int64_t> DelaysOf(const std::string& name) const;
  bool IsPending(const std::string& name) const;
  // Waits (bounded, for a failure instead of a hang) until `count` Schedule calls of
  // `name` were made in all.
  bool WaitForSchedules(const std::string& name, size_t count) const;

 private:
  const TimePoint start_;
  std::atomic<int64_t> offsetTicks_{0};
  // Held across the scheduler's own call, so that the mirror below and the queue change
  // together.
  mutable std::mutex lock_;
  mutable std::condition_variable scheduled_;
  std::map<std::string, TimePoint> pending_;
  std::vector<Call> calls_;
};

}  // namespace TestSupport
