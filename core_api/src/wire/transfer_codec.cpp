/*
 * Encodes and decodes every transfer record field by field, in the order of the interface
 * description. A list is a count followed by its elements, and an optional value is a presence
 * flag followed by the value. Encoders are overloads of encode chosen by argument type, so the
 * generic list and section helpers reach them by overload resolution. Decoders are named functions
 * handed to those helpers. The encoder and decoder of each record must list the same fields in the
 * same order, since nothing in the bytes names a field.
 */
#include "transfer_codec.h"

#include <string>

namespace kestrune::wire {
namespace {

template <typename T>
void encode_list(WireWriter& out, const std::vector<T>& items) {
  // The count comes first so the reader knows how many elements follow. An empty vector writes
  // only the count.
  out.put_count(items.size());
  for (const T& item : items) {
    encode(out, item);
  }
}

template <typename T, typename Decode>
std::vector<T> decode_list(WireReader& in, Decode decode_one) {
  std::size_t count = in.read_list_count();
  std::vector<T> items;
  // Every element takes at least one byte, so a count beyond the bytes left cannot be honest.
  items.reserve(count < in.remaining() ? count : in.remaining());
  // The reserve is capped at the bytes left, so a claimed count of four billion in a 100-byte
  // buffer reserves at most 100 elements. The loop then depends on the reads stopping at the end
  // of the buffer.
  for (std::size_t i = 0; i < count; ++i) {
    items.push_back(decode_one(in));
  }
  return items;
}

template <typename T>
void encode_section(WireWriter& out, const DetailSectionDto<T>& section) {
  out.put_i32(static_cast<std::int32_t>(section.tag));
  if (section.tag == DetailSectionTag::available) {
    // The requires-expression sends vector-valued sections (files and sockets) through
    // encode_list. The thread and security sections use their record's own encode.
    if constexpr (requires {
                    section.value.size();
                    section.value.begin();
                  }) {
      encode_list(out, section.value);
    } else {
      encode(out, section.value);
    }
  } else {
    // Every tag except available writes only the reason string and no value, so the receiver's
    // value stays default-constructed.
    out.put_string(section.reason);
  }
}

template <typename T, typename Decode>
DetailSectionDto<T> decode_section(WireReader& in, Decode decode_value) {
  std::int32_t tag = in.read_i32();
  // Tag 0 is handled before the range check so the available value is decoded straight into the
  // result.
  if (tag == 0) {
    return DetailSectionDto<T>::available(decode_value(in));
  }
  // Only tags 1 to 3 go on to read a reason. Any other tag, such as 7 or -1, throws WireError.
  if (tag < 0 || tag > 3) {
    throw WireError("invalid detail section tag " + std::to_string(tag));
  }
  DetailSectionDto<T> section;
  section.tag = static_cast<DetailSectionTag>(tag);
  section.reason = in.read_string();
  return section;
}

}  // namespace

void encode(WireWriter& out, ProcessStatusDto value) {
  out.put_i32(static_cast<std::int32_t>(value));
}

void encode(WireWriter& out, ProcessSignalDto value) {
  out.put_i32(static_cast<std::int32_t>(value));
}

// Predicts the exact bytes encode writes for one record so the snapshot can reserve once, and it
// must follow any change to the fields encode writes. The 4-byte fields are pid, ppid, uid,
// status, thread_count, open_file_count, nice and priority; the other sixteen numbers take 8
// bytes. Each of the five strings adds a 4-byte count, and the trailing 1 is the icon presence
// flag. A record with empty strings and no icon takes 160 + 20 + 1 = 181 bytes.
std::size_t encoded_size(const ProcessRecordDto& v) {
  // The fixed-size fields: eight of 4 bytes and sixteen of 8.
  constexpr std::size_t kFixed = 8 * 4 + 16 * 8;
  constexpr std::size_t kCount = sizeof(std::int32_t);
  std::size_t size = kFixed + 5 * kCount + v.user.size() + v.name.size() +
                     v.executable_path.size() + v.command_line.size() + v.app_bundle_path.size() +
                     1;
  // A present icon adds its count and its bytes: an icon of 5 bytes turns 181 into 190.
  if (v.icon_uri) {
    size += kCount + v.icon_uri->size();
  }
  return size;
}

void encode(WireWriter& out, const ProcessRecordDto& v) {
  out.put_i32(v.pid);
  out.put_i32(v.ppid);
  out.put_u32(v.uid);
  out.put_string(v.user);
  encode(out, v.status);
  out.put_u64(v.rss_bytes);
  out.put_u64(v.virtual_memory_bytes);
  out.put_u64(v.cpu_time_nanos);
  out.put_u32(v.thread_count);
  out.put_u32(v.open_file_count);
  out.put_i32(v.nice);
  out.put_i32(v.priority);
  out.put_f64(v.cpu_usage);
  out.put_f64(v.gpu_usage);
  out.put_f64(v.network_in_bytes_per_second);
  out.put_f64(v.network_out_bytes_per_second);
  out.put_u64(v.total_network_in_bytes);
  out.put_u64(v.total_network_out_bytes);
  out.put_f64(v.tree_cpu_usage);
  out.put_f64(v.tree_gpu_usage);
  out.put_u64(v.tree_rss_bytes);
  out.put_f64(v.tree_network_in_bytes_per_second);
  out.put_f64(v.tree_network_out_bytes_per_second);
  out.put_u64(v.descendant_count);
  out.put_u64(v.start_time_unix_ms);
  out.put_string(v.name);
  out.put_string(v.executable_path);
  out.put_string(v.command_line);
  out.put_string(v.app_bundle_path);
  out.put_optional_string(v.icon_uri);
}

void encode(WireWriter& out, const ProcessSnapshotDto& v) {
  // The reply is sized before it is written: thousands of records grown into by doubling would
  // copy the bytes written so far at every step and leave up to half the room unused.
  std::size_t size =
      sizeof(std::uint64_t) + sizeof(std::int32_t) + v.platform.size() + sizeof(std::int32_t);
  for (const ProcessRecordDto& record : v.processes) {
    size += encoded_size(record);
  }
  // out.size() is added because frame_success has already written the action byte into the writer.
  out.reserve(out.size() + size);
  out.put_u64(v.generated_at_unix_ms);
  out.put_string(v.platform);
  encode_list(out, v.processes);
}

void encode(WireWriter& out, const ProcessIdentityDto& v) {
  out.put_i32(v.pid);
  out.put_u64(v.start_time_unix_ms);
}

void encode(WireWriter& out, const FileDescriptorDto& v) {
  out.put_i32(v.fd);
  out.put_string(v.fd_type);
  out.put_string(v.description);
}

void encode(WireWriter& out, const NetworkEndpointDto& v) {
  out.put_string(v.protocol);
  out.put_string(v.local_address);
  out.put_u16(v.local_port);
  out.put_bool(v.local_estimated);
  out.put_string(v.remote_address);
  out.put_u16(v.remote_port);
  out.put_bool(v.remote_estimated);
  out.put_string(v.connection_state);
}

void encode(WireWriter& out, const TaskSummaryDto& v) {
  out.put_i32(v.thread_count);
  out.put_i32(v.mach_syscall_count);
  out.put_bool(v.translated);
}

void encode(WireWriter& out, const ThreadInfoDto& v) {
  out.put_u64(v.tid);
  out.put_f64(v.cpu_percent);
  out.put_bool(v.cpu_estimated);
  out.put_string(v.run_state);
}

void encode(WireWriter& out, const ThreadInspectionDto& v) {
  // A presence flag comes before the summary, and the decoder reads it to decide whether a summary
  // follows.
  out.put_bool(v.task_summary.has_value());
  if (v.task_summary) {
    encode(out, *v.task_summary);
  }
  encode_list(out, v.threads);
}

void encode(WireWriter& out, const SecurityDetailDto& v) {
  out.put_string(v.signing);
  out.put_string(v.authority);
  out.put_string(v.team_id);
  out.put_string(v.bundle_id);
  out.put_string(v.entitlements);
  out.put_bool(v.inspected);
  out.put_string(v.origin);
  out.put_bool(v.sandboxed);
  out.put_bool(v.hardened_runtime);
  out.put_string(v.architecture);
  out.put_bool(v.translated);
}

void encode(WireWriter& out, const FileDetailSectionDto& v) {
  encode_section(out, v);
}
void encode(WireWriter& out, const SocketDetailSectionDto& v) {
  encode_section(out, v);
}
void encode(WireWriter& out, const ThreadDetailSectionDto& v) {
  encode_section(out, v);
}
void encode(WireWriter& out, const SecurityDetailSectionDto& v) {
  encode_section(out, v);
}

void encode(WireWriter& out, const ProcessDetailDto& v) {
  encode(out, v.identity);
  encode(out, v.files);
  encode(out, v.sockets);
  encode(out, v.threads);
  encode(out, v.security);
}

void encode(WireWriter& out, const NetworkStreamConfigDto& v) {
  out.put_u64(v.interval_ms);
  out.put_bool(v.stream_flag);
}

void encode(WireWriter& out, const NetworkStreamControlDto& v) {
  encode(out, v.config);
  out.put_u64(v.started_at_unix_ms);
}

void encode(WireWriter& out, const NetworkStreamStatusDto& v) {
  out.put_u64(v.started_at_unix_ms);
  out.put_u64(v.interval_ms);
  out.put_bool(v.active);
}

void encode(WireWriter& out, const NetworkEventDto& v) {
  out.put_i32(v.pid);
  // The reserved fields are written as held. network_event_from_rates leaves both at 0.
  out.put_u64(v.reserved_1);
  out.put_u64(v.bytes_in_per_second);
  out.put_u64(v.bytes_out_per_second);
  out.put_u32(v.reserved_2);
}

void encode(WireWriter& out, const NetworkEventBatchDto& v) {
  out.put_u64(v.generated_at_unix_ms);
  encode_list(out, v.events);
}

ProcessSignalDto decode_process_signal(WireReader& in) {
  std::int32_t index = in.read_i32();
  // Checked before the cast, so process_signal_from_dto only ever sees the four named signals.
  if (index < 0 || index > 3) {
    throw WireError(
        "internal error: entered unreachable code: Invalid variant for ProcessSignalDto: " +
        std::to_string(index));
  }
  return static_cast<ProcessSignalDto>(index);
}

NetworkStreamConfigDto decode_network_stream_config(WireReader& in) {
  NetworkStreamConfigDto v;
  v.interval_ms = in.read_u64();
  v.stream_flag = in.read_bool();
  return v;
}

NetworkStreamControlDto decode_network_stream_control(WireReader& in) {
  NetworkStreamControlDto v;
  v.config = decode_network_stream_config(in);
  v.started_at_unix_ms = in.read_u64();
  return v;
}

ProcessStatusDto decode_process_status(WireReader& in) {
  std::int32_t index = in.read_i32();
  // The five statuses run from 0 to 4, with unknown at 4.
  if (index < 0 || index > 4) {
    throw WireError("invalid ProcessStatusDto index " + std::to_string(index));
  }
  return static_cast<ProcessStatusDto>(index);
}

ProcessRecordDto decode_process_record(WireReader& in) {
  ProcessRecordDto v;
  v.pid = in.read_i32();
  v.ppid = in.read_i32();
  v.uid = in.read_u32();
  v.user = in.read_string();
  v.status = decode_process_status(in);
  v.rss_bytes = in.read_u64();
  v.virtual_memory_bytes = in.read_u64();
  v.cpu_time_nanos = in.read_u64();
  v.thread_count = in.read_u32();
  v.open_file_count = in.read_u32();
  v.nice = in.read_i32();
  v.priority = in.read_i32();
  v.cpu_usage = in.read_f64();
  v.gpu_usage = in.read_f64();
  v.network_in_bytes_per_second = in.read_f64();
  v.network_out_bytes_per_second = in.read_f64();
  v.total_network_in_bytes = in.read_u64();
  v.total_network_out_bytes = in.read_u64();
  v.tree_cpu_usage = in.read_f64();
  v.tree_gpu_usage = in.read_f64();
  v.tree_rss_bytes = in.read_u64();
  v.tree_network_in_bytes_per_second = in.read_f64();
  v.tree_network_out_bytes_per_second = in.read_f64();
  v.descendant_count = in.read_u64();
  v.start_time_unix_ms = in.read_u64();
  v.name = in.read_string();
  v.executable_path = in.read_string();
  v.command_line = in.read_string();
  v.app_bundle_path = in.read_string();
  v.icon_uri = in.read_optional_string();
  return v;
}

ProcessSnapshotDto decode_process_snapshot(WireReader& in) {
  ProcessSnapshotDto v;
  v.generated_at_unix_ms = in.read_u64();
  v.platform = in.read_string();
  // The record list uses the same reserve cap as every other list, so a large claimed count does
  // not allocate ahead of the bytes.
  v.processes = decode_list<ProcessRecordDto>(in, decode_process_record);
  return v;
}

ProcessIdentityDto decode_process_identity(WireReader& in) {
  ProcessIdentityDto v;
  v.pid = in.read_i32();
  v.start_time_unix_ms = in.read_u64();
  return v;
}

FileDescriptorDto decode_file_descriptor(WireReader& in) {
  FileDescriptorDto v;
  v.fd = in.read_i32();
  v.fd_type = in.read_string();
  v.description = in.read_string();
  return v;
}

NetworkEndpointDto decode_network_endpoint(WireReader& in) {
  NetworkEndpointDto v;
  v.protocol = in.read_string();
  v.local_address = in.read_string();
  v.local_port = in.read_u16();
  v.local_estimated = in.read_bool();
  v.remote_address = in.read_string();
  v.remote_port = in.read_u16();
  v.remote_estimated = in.read_bool();
  v.connection_state = in.read_string();
  return v;
}

TaskSummaryDto decode_task_summary(WireReader& in) {
  TaskSummaryDto v;
  v.thread_count = in.read_i32();
  v.mach_syscall_count = in.read_i32();
  v.translated = in.read_bool();
  return v;
}

ThreadInfoDto decode_thread_info(WireReader& in) {
  ThreadInfoDto v;
  v.tid = in.read_u64();
  v.cpu_percent = in.read_f64();
  v.cpu_estimated = in.read_bool();
  v.run_state = in.read_string();
  return v;
}

ThreadInspectionDto decode_thread_inspection(WireReader& in) {
  ThreadInspectionDto v;
  // Reads the presence flag that encode writes for the task summary.
  if (in.read_bool()) {
    v.task_summary = decode_task_summary(in);
  }
  v.threads = decode_list<ThreadInfoDto>(in, decode_thread_info);
  return v;
}

SecurityDetailDto decode_security_detail(WireReader& in) {
  SecurityDetailDto v;
  v.signing = in.read_string();
  v.authority = in.read_string();
  v.team_id = in.read_string();
  v.bundle_id = in.read_string();
  v.entitlements = in.read_string();
  v.inspected = in.read_bool();
  v.origin = in.read_string();
  v.sandboxed = in.read_bool();
  v.hardened_runtime = in.read_bool();
  v.architecture = in.read_string();
  v.translated = in.read_bool();
  return v;
}

ProcessDetailDto decode_process_detail(WireReader& in) {
  ProcessDetailDto v;
  v.identity = decode_process_identity(in);
  // The lambdas wrap decode_list so that the file and socket sections decode a count-prefixed
  // list, matching the list branch of encode_section.
  v.files = decode_section<std::vector<FileDescriptorDto>>(
      in, [](WireReader& r) { return decode_list<FileDescriptorDto>(r, decode_file_descriptor); });
  v.sockets = decode_section<std::vector<NetworkEndpointDto>>(in, [](WireReader& r) {
    return decode_list<NetworkEndpointDto>(r, decode_network_endpoint);
  });
  // The thread and security sections decode a single record, matching the non-list branch of
  // encode_section.
  v.threads = decode_section<ThreadInspectionDto>(in, decode_thread_inspection);
  v.security = decode_section<SecurityDetailDto>(in, decode_security_detail);
  return v;
}

NetworkStreamStatusDto decode_network_stream_status(WireReader& in) {
  NetworkStreamStatusDto v;
  v.started_at_unix_ms = in.read_u64();
  v.interval_ms = in.read_u64();
  v.active = in.read_bool();
  return v;
}

NetworkEventDto decode_network_event(WireReader& in) {
  NetworkEventDto v;
  v.pid = in.read_i32();
  v.reserved_1 = in.read_u64();
  v.bytes_in_per_second = in.read_u64();
  v.bytes_out_per_second = in.read_u64();
  v.reserved_2 = in.read_u32();
  return v;
}

NetworkEventBatchDto decode_network_event_batch(WireReader& in) {
  NetworkEventBatchDto v;
  v.generated_at_unix_ms = in.read_u64();
  v.events = decode_list<NetworkEventDto>(in, decode_network_event);
  return v;
}

}  // namespace kestrune::wire
