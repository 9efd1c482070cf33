/*
 * Holds the name and unique flag that TaskScheduler compares when queueing or cancelling.
 */
#include "scheduler/task.h"

#include <utility>

namespace Qn {

Task::Task(std::string name, bool unique) : name_(std::move(name)), unique_(unique) {}

Task::~Task() = default;

void Task::OnDiscard() {}

}  // namespace Qn
