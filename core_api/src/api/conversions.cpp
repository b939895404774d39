/*
 * Turns engine snapshots into transfer records and writes them onto the wire.
 * process_snapshot_to_dto builds the record list, moving each entry's texts into its record.
 * encode_process_snapshot skips the records and writes the same bytes straight from the entries.
 * It first sums every entry's size to reserve the writer once, then writes each entry in the
 * record's field order. The size arithmetic, the static_assert and the store_le sequence in
 * encode_entry must change together whenever a field is added or resized.
 */
#include "conversions.h"

#include <bit>
#include <cstdint>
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
  // Unknown, and any value outside the listed states, maps to unknown.
  return wire::ProcessStatusDto::unknown;
}

namespace {

// Fills `d` (a fresh record) from `e`, moving its texts.
void fill_record(wire::ProcessRecordDto& d, core::ProcessEntry& e) {
  // Texts are moved out of e, so the caller must not rely on e's strings afterwards.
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
  // Reserving the full count keeps emplace_back from reallocating, so each record is filled once
  // in its final place.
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
  // The 12 bytes of pid, ppid and uid plus the 148-byte fixed run: 8 * 4 + 16 * 8 = 160.
  constexpr std::size_t kFixed = 8 * 4 + 16 * 8;
  constexpr std::size_t kCount = sizeof(std::int32_t);
  // Five 4-byte length prefixes for the always-present texts, plus the 1 byte counted for the icon
  // whether or not it is present. For example, user "root" and name "sh" with the other texts
  // empty and no icon give 160 + 20 + 4 + 2 + 1 = 187.
  std::size_t size = kFixed + 5 * kCount + e.user.size() + e.name.size() +
                     e.executable_path.size() + e.command_line.size() + e.app_bundle_path.size() +
                     1;
  if (e.icon_uri) {
    size += kCount + e.icon_uri->size();
  }
  return size;
}

// The fixed-size fields between the user and the name: the status and four more of 4 bytes, and
// sixteen of 8.
constexpr std::size_t kFixedRun = 5 * 4 + 16 * 8;
using Entry = core::ProcessEntry;
// The run's declared width must equal the summed field sizes, so resizing any field breaks the
// build instead of silently shifting the encoding.
static_assert(kFixedRun ==
              sizeof(std::int32_t) + sizeof(Entry::rss_bytes) +
                  sizeof(Entry::virtual_memory_bytes) + sizeof(Entry::cpu_time_nanos) +
                  sizeof(Entry::thread_count) + sizeof(Entry::open_file_count) +
                  sizeof(Entry::nice) + sizeof(Entry::priority) + sizeof(Entry::cpu_usage) +
                  sizeof(Entry::gpu_usage) + sizeof(Entry::network_in_bytes_per_second) +
                  sizeof(Entry::network_out_bytes_per_second) +
                  sizeof(Entry::total_network_in_bytes) + sizeof(Entry::total_network_out_bytes) +
                  sizeof(Entry::tree_cpu_usage) + sizeof(Entry::tree_gpu_usage) +
                  sizeof(Entry::tree_rss_bytes) + sizeof(Entry::tree_network_in_bytes_per_second) +
                  sizeof(Entry::tree_network_out_bytes_per_second) +
                  sizeof(Entry::descendant_count) + sizeof(core::ProcessKey::start_time_unix_ms));

// One entry as its transfer record, in the record's field order; the fixed-size fields between
// two texts are written as one run.
void encode_entry(wire::WireWriter& out, const core::ProcessEntry& e) {
  using wire::store_le;
  // pid and ppid are written as their u32 bit patterns, so a negative value wraps instead of
  // failing.
  std::uint8_t* at = out.extend(12);
  at = store_le(at, static_cast<std::uint32_t>(e.key.pid));
  at = store_le(at, static_cast<std::uint32_t>(e.ppid));
  store_le(at, e.uid);
  out.put_string(e.user);
  // One extend covers the whole run, and each store_le advances the returned pointer; the last
  // store's result is dropped because the run ends there.
  at = out.extend(kFixedRun);
  at = store_le(at, static_cast<std::uint32_t>(process_status_to_dto(e.state)));
  at = store_le(at, e.rss_bytes);
  at = store_le(at, e.virtual_memory_bytes);
  at = store_le(at, e.cpu_time_nanos);
  at = store_le(at, e.thread_count);
  at = store_le(at, e.open_file_count);
  at = store_le(at, static_cast<std::uint32_t>(e.nice));
  at = store_le(at, static_cast<std::uint32_t>(e.priority));
  // Floating values are written as their raw bit patterns, so NaN and infinities pass through
  // unchanged.
  at = store_le(at, std::bit_cast<std::uint64_t>(e.cpu_usage));
  at = store_le(at, std::bit_cast<std::uint64_t>(e.gpu_usage));
  at = store_le(at, std::bit_cast<std::uint64_t>(e.network_in_bytes_per_second));
  at = store_le(at, std::bit_cast<std::uint64_t>(e.network_out_bytes_per_second));
  at = store_le(at, e.total_network_in_bytes);
  at = store_le(at, e.total_network_out_bytes);
  at = store_le(at, std::bit_cast<std::uint64_t>(e.tree_cpu_usage));
  at = store_le(at, std::bit_cast<std::uint64_t>(e.tree_gpu_usage));
  at = store_le(at, e.tree_rss_bytes);
  at = store_le(at, std::bit_cast<std::uint64_t>(e.tree_network_in_bytes_per_second));
  at = store_le(at, std::bit_cast<std::uint64_t>(e.tree_network_out_bytes_per_second));
  at = store_le(at, e.descendant_count);
  store_le(at, e.key.start_time_unix_ms);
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
  // Reserving on top of what out already holds lets the snapshot follow earlier bytes, such as the
  // reply's action byte, with a single growth.
  out.reserve(out.size() + size);
  out.put_u64(snapshot.generated_at_unix_ms);
  out.put_string(snapshot.platform);
  out.put_count(snapshot.processes.size());
  for (const core::ProcessEntry& entry : snapshot.processes) {
    encode_entry(out, entry);
  }
}

}  // namespace kestrune::api
