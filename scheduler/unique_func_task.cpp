/*
 * Defers a callable under a caller-chosen name; if a pending namesake is due no later, this
 * callable is destroyed unrun.
 */
#include "scheduler/unique_func_task.h"

#include <utility>

namespace Qn {

UniqueFuncTask::UniqueFuncTask(std::string name, std::function<void()> function)
    : Task(std::move(name), true), function_(std::move(function)) {}

UniqueFuncTask::~UniqueFuncTask() = default;

void UniqueFuncTask::Run() { function_(); }

}  // namespace Qn
