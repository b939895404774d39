// Per-process network byte rates from the network-statistics tool.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace kestrune::core {

// Receive and send rates and counters of one pid.
struct NetworkRates {
  double network_in_bytes_per_second = 0.0;
  double network_out_bytes_per_second = 0.0;
  std::uint64_t total_network_in_bytes = 0;
  std::uint64_t total_network_out_bytes = 0;

  friend bool operator==(const NetworkRates&, const NetworkRates&) = default;
};

// Rates per pid.
using NetworkRatesMap = std::unordered_map<std::int32_t, NetworkRates>;

// The newest rates per pid; starts the sampler when needed; never fails (empty on failure).
NetworkRatesMap sample_network_rates(std::uint64_t interval_ms);
// Stops the process-wide sampler's child process if one runs.
void stop_network_monitor();

}  // namespace kestrune::core
