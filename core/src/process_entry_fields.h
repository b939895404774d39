// Every field of a process entry, named once: the renewal of an entry of an earlier list and the
// printer of the tests walk it, and a field added to ProcessEntry without its entry here does not
// compile.
#pragma once

#include "field_list.h"
#include "process.h"

namespace kestrune::core {

inline constexpr auto kProcessEntryFields = field_list(
    Field<&ProcessEntry::key>{"key"}, Field<&ProcessEntry::ppid>{"ppid"},
    Field<&ProcessEntry::uid>{"uid"}, Field<&ProcessEntry::user>{"user"},
    Field<&ProcessEntry::state>{"state"}, Field<&ProcessEntry::rss_bytes>{"rss_bytes"},
    Field<&ProcessEntry::virtual_memory_bytes>{"virtual_memory_bytes"},
    Field<&ProcessEntry::cpu_time_nanos>{"cpu_time_nanos"},
    Field<&ProcessEntry::thread_count>{"thread_count"},
    Field<&ProcessEntry::open_file_count>{"open_file_count"}, Field<&ProcessEntry::nice>{"nice"},
    Field<&ProcessEntry::priority>{"priority"}, Field<&ProcessEntry::cpu_usage>{"cpu_usage"},
    Field<&ProcessEntry::gpu_usage>{"gpu_usage"},
    Field<&ProcessEntry::network_in_bytes_per_second>{"network_in_bytes_per_second"},
    Field<&ProcessEntry::network_out_bytes_per_second>{"network_out_bytes_per_second"},
    Field<&ProcessEntry::total_network_in_bytes>{"total_network_in_bytes"},
    Field<&ProcessEntry::total_network_out_bytes>{"total_network_out_bytes"},
    Field<&ProcessEntry::tree_cpu_usage>{"tree_cpu_usage"},
    Field<&ProcessEntry::tree_gpu_usage>{"tree_gpu_usage"},
    Field<&ProcessEntry::tree_rss_bytes>{"tree_rss_bytes"},
    Field<&ProcessEntry::tree_network_in_bytes_per_second>{"tree_network_in_bytes_per_second"},
    Field<&ProcessEntry::tree_network_out_bytes_per_second>{"tree_network_out_bytes_per_second"},
    Field<&ProcessEntry::descendant_count>{"descendant_count"}, Field<&ProcessEntry::name>{"name"},
    Field<&ProcessEntry::executable_path>{"executable_path"},
    Field<&ProcessEntry::command_line>{"command_line"},
    Field<&ProcessEntry::app_bundle_path>{"app_bundle_path"},
    Field<&ProcessEntry::icon_uri>{"icon_uri"});

static_assert(names_every_field_once<ProcessEntry>(kProcessEntryFields),
              "every field of ProcessEntry is named once in kProcessEntryFields");

}  // namespace kestrune::core
