/*
 * Defers a callable as a task; since instances share one name, Cancel("FuncTask", 0) drops every
 * pending one.
 */
#include "scheduler/func_task.h"

#include <utility>

namespace Qn {

FuncTask::FuncTask(std::function<void()> function) : Task("FuncTask", false), function_(std::move(function)) {}

FuncTask::~FuncTask() = default;

void FuncTask::Run() { function_(); }

}  // namespace Qn
