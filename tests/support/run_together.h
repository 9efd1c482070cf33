// RunTogether: `count` threads that all call `attempt` at the same moment (each waits
// until every thread is ready), for races between callers of one operation; the number
// of calls that returned true.
#pragma once

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

inline int RunTogether(int count, const std::function<bool()>& attempt) {
  std::atomic<int> ready{0};
  std::atomic<int> succeeded{0};
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      ready.fetch_add(1);
      while (ready.load() < count) std::this_thread::yield();
      if (attempt()) succeeded.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  return succeeded.load();
}
