#include "conversions.h"

#include <utility>

#include "wire/transfer_codec.h"

namespace kestrune::api {

wire::ProcessStatusDto process_status_to_dto(core::ProcessState state) {
  switch (state) {
    case core::ProcessState::Running:
      return wire::ProcessStatusDto::running;
    case core::ProcessState::Sleeping:
      return wire::ProcessStatusDto::sleeping;
    case core::ProcessState::Stopped:
      return wire::ProcessStatusDto::stopped;
    case core::ProcessState::Zombie:
      return wire::ProcessStatusDto::zombie;
    case core::ProcessState::Unknown:
      break;
  }
  return wire::ProcessStatusDto::unknown;
}

namespace {

// Fills `d` (a fresh record) from `e`, moving its texts.
void fill_record(wire::ProcessRecordDto& d, core::ProcessEntry& e) {
  d.pid = e.key.pid;
  d.ppid = e.ppid;
  d.uid = e.uid;
  d.user = std::move(e.user);
  d.status = process_status_to_dto(e.state);
  d.rss_bytes = e.rss_bytes;
  d.virtual_memory_bytes = e.virtual_memory_bytes;
  d.cpu_time_nanos = e.cpu_time_nanos;
  d.thread_count = e.thread_count;
  d.open_file_count = e.open_file_count;
  d.nice = e.nice;
  d.priority = e.priority;
  d.cpu_usage = e.cpu_usage;
  d.gpu_usage = e.gpu_usage;
  d.network_in_bytes_per_second = e.network_in_bytes_per_second;
  d.network_out_bytes_per_second = e.network_out_bytes_per_second;
  d.total_network_in_bytes = e.total_network_in_bytes;
  d.total_network_out_bytes = e.total_network_out_bytes;
  d.tree_cpu_usage = e.tree_cpu_usage;
  d.tree_gpu_usage = e.tree_gpu_usage;
  d.tree_rss_bytes = e.tree_rss_bytes;
  d.tree_network_in_bytes_per_second = e.tree_network_in_bytes_per_second;
  d.tree_network_out_bytes_per_second = e.tree_network_out_bytes_per_second;
  d.descendant_count = e.descendant_count;
  d.start_time_unix_ms = e.key.start_time_unix_ms;
  d.name = std::move(e.name);
  d.executable_path = std::move(e.executable_path);
  d.command_line = std::move(e.command_line);
  d.app_bundle_path = std::move(e.app_bundle_path);
  d.icon_uri = std::move(e.icon_uri);
}

}  // namespace

wire::ProcessRecordDto process_record_to_dto(core::ProcessEntry e) {
  wire::ProcessRecordDto d;
  fill_record(d, e);
  return d;
}

wire::ProcessSnapshotDto process_snapshot_to_dto(core::EngineSnapshot snapshot) {
  wire::ProcessSnapshotDto d;
  d.generated_at_unix_ms = snapshot.generated_at_unix_ms;
  d.platform = std::move(snapshot.platform);
  d.processes.reserve(snapshot.processes.size());
  // Each record is filled in its place in the list: no whole entry or record is moved on the way.
  for (core::ProcessEntry& entry : snapshot.processes) {
    fill_record(d.processes.emplace_back(), entry);
  }
  return d;
}

namespace {

// The bytes one entry takes on the wire (see encoded_size of a transfer record).
std::size_t encoded_entry_size(const core::ProcessEntry& e) {
  constexpr std::size_t kFixed = 8 * 4 + 16 * 8;
  constexpr std::size_t kCount = sizeof(std::int32_t);
  std::size_t size = kFixed + 5 * kCount + e.user.size() + e.name.size() +
                     e.executable_path.size() + e.command_line.size() + e.app_bundle_path.size() +
                     1;
  if (e.icon_uri) {
    size += kCount + e.icon_uri->size();
  }
  return size;
}

// One entry as its transfer record, in the record's field order.
void encode_entry(wire::WireWriter& out, const core::ProcessEntry& e) {
  out.put_i32(e.key.pid);
  out.put_i32(e.ppid);
  out.put_u32(e.uid);
  out.put_string(e.user);
  wire::encode(out, process_status_to_dto(e.state));
  out.put_u64(e.rss_bytes);
  out.put_u64(e.virtual_memory_bytes);
  out.put_u64(e.cpu_time_nanos);
  out.put_u32(e.thread_count);
  out.put_u32(e.open_file_count);
  out.put_i32(e.nice);
  out.put_i32(e.priority);
  out.put_f64(e.cpu_usage);
  out.put_f64(e.gpu_usage);
  out.put_f64(e.network_in_bytes_per_second);
  out.put_f64(e.network_out_bytes_per_second);
  out.put_u64(e.total_network_in_bytes);
  out.put_u64(e.total_network_out_bytes);
  out.put_f64(e.tree_cpu_usage);
  out.put_f64(e.tree_gpu_usage);
  out.put_u64(e.tree_rss_bytes);
  out.put_f64(e.tree_network_in_bytes_per_second);
  out.put_f64(e.tree_network_out_bytes_per_second);
  out.put_u64(e.descendant_count);
  out.put_u64(e.key.start_time_unix_ms);
  out.put_string(e.name);
  out.put_string(e.executable_path);
  out.put_string(e.command_line);
  out.put_string(e.app_bundle_path);
  out.put_optional_string(e.icon_uri);
}

}  // namespace

void encode_process_snapshot(wire::WireWriter& out, const core::EngineSnapshot& snapshot) {
  // Sized before it is written, as the transfer record's own encoding does.
  std::size_t size = sizeof(std::uint64_t) + sizeof(std::int32_t) + snapshot.platform.size() +
                     sizeof(std::int32_t);
  for (const core::ProcessEntry& entry : snapshot.processes) {
    size += encoded_entry_size(entry);
  }
  out.reserve(out.size() + size);
  out.put_u64(snapshot.generated_at_unix_ms);
  out.put_string(snapshot.platform);
  out.put_count(snapshot.processes.size());
  for (const core::ProcessEntry& entry : snapshot.processes) {
    encode_entry(out, entry);
  }
}

}  // namespace kestrune::api
