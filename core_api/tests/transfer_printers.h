#pragma once

// How a failed comparison prints the process transfer record: field by field, each by its name,
// not as the record's bytes. The build includes this header ahead of every file of the core API's
// test suite, so every file prints the record the same way.

#include <gtest/gtest.h>

#include <ostream>

#include "field_list.h"
#include "wire/transfer.h"

namespace kestrune::wire {

// Every field of the process transfer record, named once in wire order; a field added to the
// record without its entry here does not compile.
inline constexpr auto kProcessRecordDtoFields = core::field_list(
    core::Field<&ProcessRecordDto::pid>{"pid"}, core::Field<&ProcessRecordDto::ppid>{"ppid"},
    core::Field<&ProcessRecordDto::uid>{"uid"}, core::Field<&ProcessRecordDto::user>{"user"},
    core::Field<&ProcessRecordDto::status>{"status"},
    core::Field<&ProcessRecordDto::rss_bytes>{"rss_bytes"},
    core::Field<&ProcessRecordDto::virtual_memory_bytes>{"virtual_memory_bytes"},
    core::Field<&ProcessRecordDto::cpu_time_nanos>{"cpu_time_nanos"},
    core::Field<&ProcessRecordDto::thread_count>{"thread_count"},
    core::Field<&ProcessRecordDto::open_file_count>{"open_file_count"},
    core::Field<&ProcessRecordDto::nice>{"nice"},
    core::Field<&ProcessRecordDto::priority>{"priority"},
    core::Field<&ProcessRecordDto::cpu_usage>{"cpu_usage"},
    core::Field<&ProcessRecordDto::gpu_usage>{"gpu_usage"},
    core::Field<&ProcessRecordDto::network_in_bytes_per_second>{"network_in_bytes_per_second"},
    core::Field<&ProcessRecordDto::network_out_bytes_per_second>{"network_out_bytes_per_second"},
    core::Field<&ProcessRecordDto::total_network_in_bytes>{"total_network_in_bytes"},
    core::Field<&ProcessRecordDto::total_network_out_bytes>{"total_network_out_bytes"},
    core::Field<&ProcessRecordDto::tree_cpu_usage>{"tree_cpu_usage"},
    core::Field<&ProcessRecordDto::tree_gpu_usage>{"tree_gpu_usage"},
    core::Field<&ProcessRecordDto::tree_rss_bytes>{"tree_rss_bytes"},
    core::Field<&ProcessRecordDto::tree_network_in_bytes_per_second>{
        "tree_network_in_bytes_per_second"},
    core::Field<&ProcessRecordDto::tree_network_out_bytes_per_second>{
        "tree_network_out_bytes_per_second"},
    core::Field<&ProcessRecordDto::descendant_count>{"descendant_count"},
    core::Field<&ProcessRecordDto::start_time_unix_ms>{"start_time_unix_ms"},
    core::Field<&ProcessRecordDto::name>{"name"},
    core::Field<&ProcessRecordDto::executable_path>{"executable_path"},
    core::Field<&ProcessRecordDto::command_line>{"command_line"},
    core::Field<&ProcessRecordDto::app_bundle_path>{"app_bundle_path"},
    core::Field<&ProcessRecordDto::icon_uri>{"icon_uri"});

static_assert(core::names_every_field_once<ProcessRecordDto>(kProcessRecordDtoFields),
              "every field of ProcessRecordDto is named once in kProcessRecordDtoFields");

// Writes the status's wire name.
inline void PrintTo(ProcessStatusDto status, std::ostream* out) {
  switch (status) {
    case ProcessStatusDto::running:
      *out << "running";
      return;
    case ProcessStatusDto::sleeping:
      *out << "sleeping";
      return;
    case ProcessStatusDto::stopped:
      *out << "stopped";
      return;
    case ProcessStatusDto::zombie:
      *out << "zombie";
      return;
    case ProcessStatusDto::unknown:
      *out << "unknown";
      return;
  }
  *out << "ProcessStatusDto(" << static_cast<int>(status) << ')';
}

// Writes { pid: 1, ppid: 2, ..., icon_uri: (nullopt) }, every field by its name.
inline void PrintTo(const ProcessRecordDto& record, std::ostream* out) {
  const char* separator = "{ ";
  kProcessRecordDtoFields.for_each([&](const auto& field) {
    *out << separator << field.name << ": "
         << ::testing::PrintToString(record.*std::remove_cvref_t<decltype(field)>::member);
    separator = ", ";
  });
  *out << " }";
}

}  // namespace kestrune::wire
