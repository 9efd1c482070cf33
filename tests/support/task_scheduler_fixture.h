// The scheduler tests' fixture, TaskSchedulerTest: a scheduler whose clock is pinned, a
// task that writes its life cycle into a journal, and helpers that queue such tasks and
// name due times exactly.
//
// One class for every test file of the suite, so that the files may share an exe:
// GoogleTest requires the tests of one suite to share one fixture type.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "scheduler/task.h"
#include "scheduler/task_scheduler.h"

namespace Qn::SchedulerTest {

// A scheduler whose Now is pinned an hour in the past: every due time it computes from
// a small delay lies behind the real clock, so those tasks are due at once while the
// due times themselves stay exact and comparable.
class PinnedClockScheduler : public TaskScheduler {
 public:
  TimePoint Now() override { return pinned; }
  TimePoint pinned = std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now()) -
                     std::chrono::hours(1);
};

// Counts its life cycle into a shared journal.
struct Journal {
  std::vector<std::string> ran;
  std::vector<std::string> discarded;
  std::vector<std::string> destroyed;
};

class JournalTask : public Task {
 public:
  JournalTask(std::string name, bool unique, Journal& journal, std::function<void()> then = {})
      : Task(std::move(name), unique), journal_(journal), then_(std::move(then)) {}
  ~JournalTask() override { journal_.destroyed.push_back(name()); }
  void Run() override {
    journal_.ran.push_back(name());
    if (then_) then_();
  }
  void OnDiscard() override { journal_.discarded.push_back(name()); }

 private:
  Journal& journal_;
  std::function<void()> then_;
};

inline constexpr int64_t kNoJitter = 0;

class TaskSchedulerTest : public ::testing::Test {
 protected:
  using TimePoint = TaskScheduler::TimePoint;

  TimePoint Add(const std::string& name, int64_t delay, bool unique = false) {
    return scheduler.Schedule(std::make_unique<JournalTask>(name, unique, journal), delay,
                              kNoJitter);
  }
  // Queues a task after everything else that stops the run loop when it runs.
  void AddStopper(int64_t delay) {
    scheduler.Schedule(std::make_unique<JournalTask>("stop", false, journal,
                                                     [this] { scheduler.Stop(false); }),
                       delay, kNoJitter);
  }
  TimePoint At(int64_t delayMs) { return scheduler.pinned + delayMs * TaskScheduler::Ticks(10000); }

  Journal journal;
  PinnedClockScheduler scheduler;
};

}  // namespace Qn::SchedulerTest
