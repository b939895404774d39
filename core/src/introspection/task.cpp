/*
 * Reads the BSD facts and then the task facts of a process into a short summary, or returns the
 * first failed read's outcome.
 */
#include "introspection/task.h"

namespace kestrune::core {

bool is_translated(const darwin::proc_bsdinfo&) {
  return false;
}

std::variant<TaskSummary, IntrospectionStatus> read_task_summary(std::int32_t pid) {
  darwin::proc_bsdinfo bsd{};
  if (auto status = pid_info(pid, bsd); !status.is_complete()) return status;
  darwin::proc_taskinfo task{};
  if (auto status = pid_info(pid, task); !status.is_complete()) return status;
  // The translated flag comes from is_translated, which ignores the record and gives false.
  return TaskSummary{task.pti_threadnum, task.pti_syscalls_mach, is_translated(bsd)};
}

}  // namespace kestrune::core
