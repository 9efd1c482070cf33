// Qn::FuncTask: a non-unique task named "FuncTask" that runs a callable. Several may be
// pending at once; scheduling one never resolves against another task.
#pragma once

#include <functional>

#include "scheduler/task.h"

namespace Qn {

class FuncTask : public Task {
 public:
  explicit FuncTask(std::function<void()> function);
  ~FuncTask() override;

  // Invokes the callable; an empty one throws std::bad_function_call.
  void Run() override;

 private:
  std::function<void()> function_;
};

}  // namespace Qn
