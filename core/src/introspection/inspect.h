// The inspection of one process: its open files, sockets, threads and security facts.
#pragma once

#include <cstdint>
#include <vector>

#include "introspection/files.h"
#include "introspection/network.h"
#include "introspection/proc.h"
#include "introspection/threads.h"
#include "process.h"
#include "security/summary.h"

namespace kestrune::core {

// The four sections of one inspected process, each with its own state.
struct ProcessInspection {
  ProcessKey key;
  InspectionSection<std::vector<FileDescriptorEntry>> files;
  InspectionSection<std::vector<SocketEndpoint>> sockets;
  InspectionSection<ThreadListing> threads;
  InspectionSection<SecuritySummary> security;
};

// Inspects a process; never fails as a whole, each section reports its own state. The start
// time is passed through as given.
ProcessInspection inspect_process(std::int32_t pid, std::uint64_t start_time_unix_ms);

}  // namespace kestrune::core
