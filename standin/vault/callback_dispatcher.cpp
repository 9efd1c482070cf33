#include "standin/vault/callback_dispatcher.h"

#include <windows.h>

#include <utility>

namespace VaultStandin {
namespace {

void PinLibrary() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&PinLibrary), &module);
}

}  // namespace

CallbackDispatcher& CallbackDispatcher::Instance() {
  // Never destroyed: its thread may still run when the process's static objects go.
  static CallbackDispatcher* const instance = new CallbackDispatcher();
  return *instance;
}

void CallbackDispatcher::Post(std::chrono::milliseconds delay, std::function<void()> job) {
  std::lock_guard lock(mutex_);
  // The thread first: when it cannot start, nothing is queued and the caller can still
  // answer a failure without a callback following.
  if (!started_) {
    PinLibrary();
    std::thread([this] { Run(); }).detach();
    started_ = true;
  }
  jobs_.emplace(std::chrono::steady_clock::now() + delay, std::move(job));
  changed_.notify_one();
}

void CallbackDispatcher::Run() noexcept {
  for (;;) {
    try {
      RunJobs();
    } catch (...) {
      // A failed wait or allocation: take up the queue again rather than end the
      // thread, since every queued completion is owed to its caller.
    }
  }
}

void CallbackDispatcher::RunJobs() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (jobs_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto due = jobs_.begin()->first;
    if (std::chrono::steady_clock::now() < due) {
      changed_.wait_until(lock, due);
      continue;
    }
    std::function<void()> job = std::move(jobs_.begin()->second);
    jobs_.erase(jobs_.begin());
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job's own callback has already been answered or never will be; nothing to
      // report to, and the thread must go on.
    }
    job = nullptr;
    lock.lock();
  }
}

}  // namespace VaultStandin
