// Qn::TaskScheduler: a queue of tasks ordered by due time, run one at a time by Run on
// the calling thread.
//
// Contract:
//  - Due times are system-clock time points at 100 ns resolution; delays and jitter are
//    signed milliseconds. The queue stays in ascending due order; equal due times keep
//    their insertion order.
//  - Schedule, Cancel, Postpone and Stop may be called from any thread (Schedule with a
//    non-zero jitter from one thread at a time: the engine is not guarded). Exactly one
//    thread at a time may be inside Run.
//  - Every change sets the wake flag under the lock and signals once after releasing it;
//    the run loop sleeps until the front task is due or something changed: no polling.
//  - A stop ends Run after the task being run; without discarding, queued tasks stay for
//    a later Run. A Stop made while nobody is in Run makes the next Run return at once.
//  - Task destructors may run under the lock (replaced namesakes, cancelled tasks).
//  - Exceptions from a task's Run pass to the caller of Run after the task is destroyed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "scheduler/task.h"

namespace Qn {

class TaskScheduler {
 public:
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  using TimePoint = std::chrono::time_point<std::chrono::system_clock, Ticks>;

  TaskScheduler();
  virtual ~TaskScheduler();

  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  // Queues `task` to fall due at Now + delay + a uniform draw from [0, jitter]. A unique
  // task yields to the first pending namesake due at or before it, or replaces one due
  // later. Returns the due time of the task queued under that name when the call ends.
  virtual TimePoint Schedule(std::unique_ptr<Task> task, int64_t delay, const int64_t& jitter);
  // Removes pending tasks named `name` from the front, at most maxCount (kCancelAll: all).
  static constexpr uint32_t kCancelAll = 0;
  virtual uint32_t Cancel(const std::string& name, uint32_t maxCount);
  // Moves every task due sooner than Now + minimumDelay to exactly that time.
  virtual void Postpone(const int64_t& minimumDelay);
  // Runs due tasks on this thread until a stop is requested.
  virtual void Run();
  // Asks Run to return after the current task; discardPending drops the queue then.
  virtual void Stop(bool discardPending);
  // Blocks until the front task is due and returns it, or returns null on a stop.
  virtual std::unique_ptr<Task> WaitForNextTask();
  // The current system-clock time; Schedule and Postpone read the time through it.
  virtual TimePoint Now();

 private:
  struct Entry {
    TimePoint due;
    std::unique_ptr<Task> task;
  };

  static TimePoint SystemNow();
  void SignalChange(std::unique_lock<std::mutex>& lock);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::list<Entry> queue_;
  bool stopRequested_ = false;
  bool discardPending_ = false;
  bool wakeRequested_ = false;
  std::mt19937 engine_;
};

}  // namespace Qn
