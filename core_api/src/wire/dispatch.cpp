/*
 * Routes each asynchronous call by function id to a decode step, which reads its arguments from
 * the caller's buffer and captures them by value in a task. Decoding runs on the calling thread,
 * and the buffer is freed when it ends. A decode failure posts a Failure reply at once. Otherwise
 * the task is queued on the bridge handler, and its framed reply, or a Failure frame if it throws,
 * is posted to the call's port. Fallible functions pass through frame_result, which picks Error or
 * Success, while infallible ones frame Success directly. The switch, the table and the ids 1 to 9
 * must stay in the same order.
 */
#include "dispatch.h"

#include <exception>
#include <string>
#include <utility>

#include "api/api.h"
#include "api/detail.h"
#include "api/network_stream.h"
#include "api/process_signal.h"
#include "bridge_core.h"
#include "wire/reply.h"
#include "wire/transfer_codec.h"

namespace kestrune::wire {
namespace {

// An error result becomes an Error reply carrying its text, which keeps a function's expected
// error apart from the Failure reply of a call that broke off.
template <typename T>
WireWriter frame_result(const api::ApiResult<T>& result) {
  if (!result) {
    return frame_error(result.error());
  }
  return frame_success(result.value());
}

// Releases the writer's bytes into a bridge reply buffer made of a pointer and a size.
bridge::ReplyBuffer to_reply_buffer(WireWriter writer) {
  WireWriter::Released bytes = writer.release();
  return {bytes.data, bytes.size};
}

// Decode steps, one per function id, each reading the arguments in wire order.

Task decode_collect_process_snapshot(WireReader& in) {
  std::uint64_t interval_ms = in.read_u64();
  // The arguments are copied into the task because the argument buffer is freed before the task
  // runs on a worker.
  return [interval_ms] { return api::collect_process_snapshot_reply(interval_ms); };
}

Task decode_configure_process_icon_cache(WireReader& in) {
  std::optional<std::string> cache_dir = in.read_optional_string();
  return [cache_dir] {
    api::configure_process_icon_cache(cache_dir);
    // The icon cache setter returns nothing, so a Unit success frame is the whole reply.
    return frame_success(Unit{});
  };
}

Task decode_core_version(WireReader&) {
  return [] { return frame_success_string(api::core_version()); };
}

Task decode_create_network_stream_control(WireReader& in) {
  NetworkStreamConfigDto config = decode_network_stream_config(in);
  return [config] { return frame_success(api::create_network_stream_control(config)); };
}

Task decode_default_network_stream_config(WireReader&) {
  return [] { return frame_success(api::default_network_stream_config()); };
}

Task decode_inspect_process_detail(WireReader& in) {
  // The pid is read before the start time, matching the argument order of function 6 in the
  // interface description.
  std::int32_t pid = in.read_i32();
  std::uint64_t start_time_unix_ms = in.read_u64();
  return [pid, start_time_unix_ms] {
    return api::inspect_process_detail_reply(pid, start_time_unix_ms);
  };
}

Task decode_network_stream_status(WireReader& in) {
  NetworkStreamControlDto control = decode_network_stream_control(in);
  return [control] { return frame_success(api::network_stream_status(control)); };
}

Task decode_poll_network_event_batch(WireReader& in) {
  NetworkStreamControlDto control = decode_network_stream_control(in);
  return [control] { return frame_result(api::poll_network_event_batch(control)); };
}

Task decode_send_process_signal(WireReader& in) {
  std::int32_t pid = in.read_i32();
  std::uint64_t start_time_unix_ms = in.read_u64();
  // An index outside 0 to 3 throws WireError here, so a bad signal is answered as a decode Failure
  // and never reaches the core.
  ProcessSignalDto signal = decode_process_signal(in);
  return [pid, start_time_unix_ms, signal] {
    return frame_result(api::send_process_signal(pid, start_time_unix_ms, signal));
  };
}

// The function table in id order (the alphabetical order of the names).
constexpr FunctionEntry kFunctions[kFunctionCount] = {
    {"collect_process_snapshot", decode_collect_process_snapshot},
    {"configure_process_icon_cache", decode_configure_process_icon_cache},
    {"core_version", decode_core_version},
    {"create_network_stream_control", decode_create_network_stream_control},
    {"default_network_stream_config", decode_default_network_stream_config},
    {"inspect_process_detail", decode_inspect_process_detail},
    {"network_stream_status", decode_network_stream_status},
    {"poll_network_event_batch", decode_poll_network_event_batch},
    {"send_process_signal", decode_send_process_signal},
};

// Wire functions, one per id: build the task record and hand the call to the runtime.
template <std::int32_t Id>
void wire_function(std::int64_t port, std::uint8_t* data, std::int32_t allocated_length,
                   std::int32_t filled_length) {
  // The index is Id - 1 because ids start at 1. The switch below only instantiates Ids 1 to 9, so
  // the index is a constant within the table.
  const FunctionEntry& entry = kFunctions[Id - 1];
  run_call(TaskInfo{port, CallMode::Normal, entry.name}, data, allocated_length, filled_length,
           entry.decode);
}

}  // namespace

const FunctionEntry* function_entry(std::int32_t function_id) {
  // Ids 0, negative ids and ids above 9 all give null rather than an out-of-range index.
  if (function_id < 1 || function_id > kFunctionCount) {
    return nullptr;
  }
  return &kFunctions[function_id - 1];
}

Task decode_arguments(DecodeStep decode, const std::uint8_t* data, std::int32_t allocated_length,
                      std::int32_t filled_length) {
  // Rejects negative lengths, a filled length larger than the allocation, and a null pointer with
  // a nonzero allocation. A null pointer with allocation 0 passes this check.
  if (allocated_length < 0 || filled_length < 0 || filled_length > allocated_length ||
      (data == nullptr && allocated_length > 0)) {
    throw WireError("invalid argument buffer: allocated length " +
                    std::to_string(allocated_length) + ", filled length " +
                    std::to_string(filled_length));
  }
  WireReader reader(data, static_cast<std::size_t>(allocated_length),
                    static_cast<std::size_t>(filled_length));
  Task task = decode(reader);
  // finish runs only after every argument has been read, so it sees the reader's final position.
  // If the decode step throws, finish is never reached.
  reader.finish();
  return task;
}

WireWriter run_task_guarded(const Task& task, const char* debug_name) {
  try {
    // The task both runs the function and frames its result, so exceptions from either one become
    // a Failure reply, and the call still posts one reply.
    return task();
  } catch (const std::exception& error) {
    return frame_failure(error.what());
  } catch (...) {
    // Exceptions not derived from std::exception carry no text, so the reply names the function
    // instead.
    return frame_failure(std::string("unknown failure in ") + debug_name);
  }
}

void run_call(const TaskInfo& info, std::uint8_t* data, std::int32_t allocated_length,
              std::int32_t filled_length, DecodeStep decode) {
  // The handler is looked up outside the try, so an exception here is not turned into a reply.
  bridge::Handler& handler = bridge::handler(kGeneratedForRuntimeVersion);
  Task task;
  try {
    // The buffer belongs to the endpoint now and is freed as soon as decoding ends.
    bridge::OwnedByteVector owned(data, allocated_length);
    task = decode_arguments(decode, owned.data(), allocated_length, filled_length);
  } catch (const std::exception& error) {
    // A decode failure is answered here on the calling thread, and no task is queued.
    bridge::post_reply(info.port, to_reply_buffer(frame_failure(error.what())));
    return;
  } catch (...) {
    bridge::post_reply(
        info.port,
        to_reply_buffer(frame_failure(std::string("unknown failure decoding ") + info.debug_name)));
    return;
  }
  // The port, the name and the task are captured by value or moved, because the lambda outlives
  // this call. The name points at a string literal in kFunctions, so the pointer stays valid.
  handler.submit([port = info.port, name = info.debug_name, task = std::move(task)] {
    bridge::post_reply(port, to_reply_buffer(run_task_guarded(task, name)));
  });
}

void dispatch_primary_call(std::int32_t function_id, std::int64_t port, std::uint8_t* data,
                           std::int32_t allocated_length, std::int32_t filled_length) {
  // Each case passes a compile-time id to wire_function. Ids outside 1 to 9 fall to the default.
  switch (function_id) {
    case 1:
      return wire_function<1>(port, data, allocated_length, filled_length);
    case 2:
      return wire_function<2>(port, data, allocated_length, filled_length);
    case 3:
      return wire_function<3>(port, data, allocated_length, filled_length);
    case 4:
      return wire_function<4>(port, data, allocated_length, filled_length);
    case 5:
      return wire_function<5>(port, data, allocated_length, filled_length);
    case 6:
      return wire_function<6>(port, data, allocated_length, filled_length);
    case 7:
      return wire_function<7>(port, data, allocated_length, filled_length);
    case 8:
      return wire_function<8>(port, data, allocated_length, filled_length);
    case 9:
      return wire_function<9>(port, data, allocated_length, filled_length);
    default:
      // function_entry returns null for these same ids, whereas this path stops the process.
      bridge::fatal("internal error: entered unreachable code");
  }
}

}  // namespace kestrune::wire
