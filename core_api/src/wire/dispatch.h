// The endpoint's dispatcher: one wire function, decode step and task per function id.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "wire/wire_codec.h"

namespace kestrune::wire {

// The bridge runtime version the endpoint was made for.
inline constexpr std::int32_t kGeneratedForRuntimeVersion = 1;

// The number of functions; ids run from 1 to this.
inline constexpr std::int32_t kFunctionCount = 9;

// How a call answers: every call of this core is asynchronous with one reply.
enum class CallMode { Normal };

// What the endpoint keeps per call.
struct TaskInfo {
  std::int64_t port = 0;
  CallMode mode = CallMode::Normal;
  const char* debug_name = "";
};

// The work of one decoded call: runs on a worker and returns the framed reply.
using Task = std::function<WireWriter()>;

// The decode step of one function id: reads its arguments and returns the task.
using DecodeStep = Task (*)(WireReader& in);

// The name and decode step of function `function_id`; null when the id is outside the table.
struct FunctionEntry {
  const char* name;
  DecodeStep decode;
};
const FunctionEntry* function_entry(std::int32_t function_id);

// Decodes the argument buffer on the calling thread under a failure guard, frees it, and either
// posts a failure reply at once or queues the task on the worker pool.
void run_call(const TaskInfo& info, std::uint8_t* data, std::int32_t allocated_length,
              std::int32_t filled_length, DecodeStep decode);

// Decodes the arguments of `decode` over the buffer and checks the filled length; throws
// WireError on malformed bytes. Does not free the buffer.
Task decode_arguments(DecodeStep decode, const std::uint8_t* data, std::int32_t allocated_length,
                      std::int32_t filled_length);

// Runs a task under the failure guard: a task that throws yields a Failure reply.
WireWriter run_task_guarded(const Task& task, const char* debug_name);

// Selects the wire function for `function_id`; an id outside the table stops the process.
void dispatch_primary_call(std::int32_t function_id, std::int64_t port, std::uint8_t* data,
                           std::int32_t allocated_length, std::int32_t filled_length);

}  // namespace kestrune::wire
