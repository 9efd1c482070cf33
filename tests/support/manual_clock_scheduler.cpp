#include "tests/support/manual_clock_scheduler.h"

#include <algorithm>
#include <chrono>

#include "base/units.h"

namespace TestSupport {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr auto kWaitBound = std::chrono::seconds(20);

}  // namespace

ManualClockScheduler::ManualClockScheduler()
    : start_(std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now()) -
             std::chrono::hours(24 * 30)) {}

ManualClockScheduler::TimePoint ManualClockScheduler::Now() {
  return start_ + Ticks(offsetTicks_.load());
}

ManualClockScheduler::TimePoint ManualClockScheduler::Schedule(std::unique_ptr<Qn::Task> task,
                                                               int64_t delay,
                                                               const int64_t& jitter) {
  const std::string name = task->name();
  std::lock_guard guard(lock_);
  const TimePoint due = TaskScheduler::Schedule(std::move(task), delay, jitter);
  pending_[name] = due;
  calls_.push_back({name, delay, due});
  scheduled_.notify_all();
  return due;
}

uint32_t ManualClockScheduler::Cancel(const std::string& name, uint32_t maxCount) {
  std::lock_guard guard(lock_);
  const uint32_t removed = TaskScheduler::Cancel(name, maxCount);
  if (removed != 0) pending_.erase(name);
  return removed;
}

void ManualClockScheduler::Advance(int64_t seconds) {
  offsetTicks_ += seconds * kTicksPerSecond;
  for (;;) {
    std::unique_ptr<Qn::Task> task;
    {
      std::lock_guard guard(lock_);
      const TimePoint now = Now();
      const bool due = std::any_of(pending_.begin(), pending_.end(),
                                   [&](const auto& entry) { return entry.second <= now; });
      if (!due) return;
      // The front of the queue is the earliest task, due on the system clock already.
      task = WaitForNextTask();
      if (!task) return;
      pending_.erase(task->name());
    }
    task->Run();
  }
}

std::vector<ManualClockScheduler::Call> ManualClockScheduler::Calls() const {
  std::lock_guard guard(lock_);
  return calls_;
}

std::vector<int64_t> ManualClockScheduler::DelaysOf(const std::string& name) const {
  std::vector<int64_t> delays;
  for (const Call& call : Calls()) {
    if (call.name == name) delays.push_back(call.delay / kMillisecondsPerSecond);
  }
  return delays;
}

bool ManualClockScheduler::IsPending(const std::string& name) const {
  std::lock_guard guard(lock_);
  return pending_.count(name) != 0;
}

bool ManualClockScheduler::WaitForSchedules(const std::string& name, size_t count) const {
  std::unique_lock guard(lock_);
  return scheduled_.wait_for(guard, kWaitBound, [&] {
    return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) {
             return c.name == name;
           })) >= count;
  });
}

}  // namespace TestSupport
