#include "scheduler/task_scheduler.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <utility>

namespace Qn {
namespace {

constexpr int64_t kTicksPerMillisecond = 10000;
constexpr std::chrono::hours kLongestWait{1};

// One 32-bit seed from the operating system's random source (std::random_device is not
// trustworthy on every mingw runtime).
uint32_t OsRandomSeed() {
  uint32_t seed = 0;
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&seed), sizeof(seed),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    seed = static_cast<uint32_t>(GetTickCount64() ^ GetCurrentThreadId());
  }
  return seed;
}

}  // namespace

TaskScheduler::TaskScheduler() : engine_(OsRandomSeed()) {}

TaskScheduler::~TaskScheduler() = default;

TaskScheduler::TimePoint TaskScheduler::SystemNow() {
  return std::chrono::time_point_cast<Ticks>(std::chrono::system_clock::now());
}

TaskScheduler::TimePoint TaskScheduler::Now() { return SystemNow(); }

void TaskScheduler::SignalChange(std::unique_lock<std::mutex>& lock) {
  wakeRequested_ = true;
  lock.unlock();
  wake_.notify_one();
}

TaskScheduler::TimePoint TaskScheduler::Schedule(std::unique_ptr<Task> task, int64_t delay,
                                                 const int64_t& jitter) {
  if (jitter != 0) {
    std::uniform_int_distribution<int64_t> spread(0, jitter);
    delay += spread(engine_);
  }
  const TimePoint due = Now() + Ticks(delay * kTicksPerMillisecond);

  std::unique_lock<std::mutex> lock(mutex_);
  TimePoint result = due;
  bool queued = true;
  if (task->unique()) {
    auto namesake = std::find_if(queue_.begin(), queue_.end(),
                                 [&](const Entry& e) { return e.task->name() == task->name(); });
    if (namesake != queue_.end()) {
      if (namesake->due <= due) {
        result = namesake->due;
        queued = false;
      } else {
        queue_.erase(namesake);
      }
    }
  }
  if (queued) {
    auto later = std::find_if(queue_.begin(), queue_.end(), [&](const Entry& e) { return e.due > due; });
    queue_.insert(later, Entry{due, std::move(task)});
  }
  SignalChange(lock);
  // A task that was not queued is destroyed here, after the lock is released.
  return result;
}

uint32_t TaskScheduler::Cancel(const std::string& name, uint32_t maxCount) {
  std::unique_lock<std::mutex> lock(mutex_);
  uint32_t removed = 0;
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (maxCount != 0 && removed >= maxCount) {
      break;
    }
    if (it->task->name() == name) {
      it = queue_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  if (removed != 0) {
    SignalChange(lock);
  }
  return removed;
}

void TaskScheduler::Postpone(const int64_t& minimumDelay) {
  std::unique_lock<std::mutex> lock(mutex_);
  const TimePoint now = Now();
  const Ticks limit(minimumDelay * kTicksPerMillisecond);
  for (Entry& entry : queue_) {
    if (entry.due - now < limit) {
      entry.due = now + limit;
    }
  }
  SignalChange(lock);
}

void TaskScheduler::Stop(bool discardPending) {
  std::unique_lock<std::mutex> lock(mutex_);
  stopRequested_ = true;
  discardPending_ = discardPending;
  lock.unlock();
  wake_.notify_one();
}

std::unique_ptr<Task> TaskScheduler::WaitForNextTask() {
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    wakeRequested_ = false;
    if (queue_.empty()) {
      wake_.wait(lock, [this] { return stopRequested_ || wakeRequested_; });
    } else {
      const TimePoint due = queue_.front().due;
      for (;;) {
        if (stopRequested_ || wakeRequested_) {
          break;
        }
        if (SystemNow() >= due) {
          std::unique_ptr<Task> task = std::move(queue_.front().task);
          queue_.pop_front();
          return task;
        }
        // The platform's timed wait misreads deadlines after the year 2106 (their absolute
        // seconds are cut to 32 bits) and may then return at once, over and over. A wait
        // of at most an hour ends before due at worst hourly and simply waits again.
        wake_.wait_until(lock, std::min(due, SystemNow() + kLongestWait));
      }
    }
    if (stopRequested_) {
      return nullptr;
    }
  }
}

void TaskScheduler::Run() {
  while (std::unique_ptr<Task> task = WaitForNextTask()) {
    task->Run();
  }

  std::list<Entry> discarded;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (discardPending_) {
      discarded.swap(queue_);
    }
  }
  for (Entry& entry : discarded) {
    entry.task->OnDiscard();
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = false;
    discardPending_ = false;
    wakeRequested_ = true;
  }
  // `discarded` and its tasks are destroyed here, outside the lock.
}

}  // namespace Qn
