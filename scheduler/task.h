// Qn::Task: a unit of deferred work run by Qn::TaskScheduler.
//
// A task has a name, used for uniqueness and for cancelling, and a unique flag: a
// unique task replaces or yields to a pending task of the same name when it is
// scheduled. Run and OnDiscard are called on the scheduler's run-loop thread
// without the scheduler's lock held. A task's destructor may run while the
// scheduler's lock is held and must therefore not call the scheduler.
#pragma once

#include <string>

namespace Qn {

class Task {
 public:
  Task(std::string name, bool unique);
  virtual ~Task();

  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // Performs the task's work.
  virtual void Run() = 0;
  // Called once for a pending task removed by a discarding stop, before it is
  // destroyed. Does nothing by default.
  virtual void OnDiscard();

  const std::string& name() const { return name_; }
  bool unique() const { return unique_; }

 private:
  std::string name_;
  bool unique_;
};

}  // namespace Qn
