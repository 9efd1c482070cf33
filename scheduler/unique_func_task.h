// Qn::UniqueFuncTask: a named, unique task that runs a callable. Scheduling it resolves
// against the first pending task of the same name (see TaskScheduler::Schedule).
#pragma once

#include <functional>
#include <string>

#include "scheduler/task.h"

namespace Qn {

class UniqueFuncTask : public Task {
 public:
  UniqueFuncTask(std::string name, std::function<void()> function);
  ~UniqueFuncTask() override;

  // Invokes the callable; an empty one throws std::bad_function_call.
  void Run() override;

 private:
  std::function<void()> function_;
};

}  // namespace Qn
