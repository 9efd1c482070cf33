// CallbackDispatcher: the library's own thread, on which every notify and completion
// callback runs. Jobs run one at a time, in order of their due time (in order of
// posting when due together); no library lock is held while a job runs, so a callback
// may call back into the library. The thread starts with the first job and then pins
// the library in the process, so that an unload can never pull its code away; it lives
// until the process ends. A job that throws is abandoned; the thread goes on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace VaultStandin {

class CallbackDispatcher {
 public:
  static CallbackDispatcher& Instance();

  // Runs `job` on the dispatcher thread once `delay` has passed.
  void Post(std::chrono::milliseconds delay, std::function<void()> job);

 private:
  CallbackDispatcher() = default;
  void Run() noexcept;
  void RunJobs();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> jobs_;
  bool started_ = false;
};

}  // namespace VaultStandin
