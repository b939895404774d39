#include "network.h"

#include <algorithm>
#include <exception>
#include <mutex>

#include "network_monitor.h"

namespace kestrune::core {

std::uint64_t nettop_interval_secs(std::uint64_t interval_ms) {
  return std::max<std::uint64_t>(interval_ms / 2000, 1);
}

NetworkRatesMap sample_network_rates(std::uint64_t interval_ms) {
  std::lock_guard lock(network_monitor_mutex());
  NetworkMonitor& monitor = network_monitor();
  if (monitor.poisoned) {
    return {};
  }
  try {
    const std::uint64_t secs = nettop_interval_secs(interval_ms);
    if (!is_nettop_running(monitor) || monitor.interval != secs) {
      if (!start_nettop(monitor, secs)) {
        return {};
      }
    }
    if (monitor.receiver) {
      while (auto frame = monitor.receiver->try_receive()) {
        monitor.rates = apply_frame(monitor.counters, *frame);
      }
    }
    return monitor.rates;
  } catch (const std::exception&) {
    monitor.poisoned = true;
    return {};
  }
}

void stop_network_monitor() {
  std::lock_guard lock(network_monitor_mutex());
  try {
    stop_nettop(network_monitor());
  } catch (const std::exception&) {
    network_monitor().poisoned = true;
  }
}

}  // namespace kestrune::core
