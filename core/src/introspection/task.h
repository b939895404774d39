// The task summary of a process: thread count, Mach system calls, translation.
#pragma once

#include <cstdint>
#include <variant>

#include "introspection/proc.h"

namespace kestrune::core {

// The short task summary shown above a process's threads.
struct TaskSummary {
  std::int32_t thread_count = 0;
  std::int32_t mach_syscall_count = 0;
  bool translated = false;

  friend bool operator==(const TaskSummary&, const TaskSummary&) = default;
};

// Whether a process runs translated from another processor architecture, from its BSD facts.
// Nothing on Linux runs translated in that sense, so this is false.
bool is_translated(const darwin::proc_bsdinfo& bsd);

// The task summary of a process, or the outcome of the failed read.
std::variant<TaskSummary, IntrospectionStatus> read_task_summary(std::int32_t pid);

}  // namespace kestrune::core
