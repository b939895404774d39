// One sample of all processes, as an engine capture returns it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"

namespace kestrune::core {

// One sample of all processes in process-table order.
struct EngineSnapshot {
  std::uint64_t sequence = 0;
  std::uint64_t generated_at_unix_ms = 0;
  std::string platform;
  std::vector<ProcessEntry> processes;

  friend bool operator==(const EngineSnapshot&, const EngineSnapshot&) = default;
};

}  // namespace kestrune::core
