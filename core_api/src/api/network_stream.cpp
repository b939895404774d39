/*
 * Turns the core's per-process network rate samples into stream transfer records. A control holds
 * only its config and creation time, and status echoes it back as always active, so nothing is
 * kept between calls. Each poll samples over the control's interval, turns every rate into a whole
 * number and sorts the events by pid.
 */
#include "network_stream.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine.h"

namespace kestrune::api {

wire::NetworkStreamConfigDto default_network_stream_config() {
  return {1000, false};
}

wire::NetworkStreamControlDto create_network_stream_control(wire::NetworkStreamConfigDto config) {
  return {config, core::unix_millis()};
}

wire::NetworkStreamStatusDto network_stream_status(const wire::NetworkStreamControlDto& control) {
  return {control.started_at_unix_ms, control.config.interval_ms, true};
}

std::uint64_t rate_to_u64(double rate) {
  // NaN fails every comparison, so it is tested by name. Zero and negative rates give 0.
  if (std::isnan(rate) || rate <= 0.0) {
    return 0;
  }
  double rounded = std::round(rate);
  // 2^64 is the first double beyond the u64 range.
  if (rounded >= 18446744073709551616.0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(rounded);
}

wire::NetworkEventDto network_event_from_rates(std::int32_t pid, const core::NetworkRates& rates) {
  wire::NetworkEventDto event;
  event.pid = pid;
  event.bytes_in_per_second = rate_to_u64(rates.network_in_bytes_per_second);
  event.bytes_out_per_second = rate_to_u64(rates.network_out_bytes_per_second);
  return event;
}

ApiResult<wire::NetworkEventBatchDto> poll_network_event_batch(
    const wire::NetworkStreamControlDto& control) {
  core::NetworkRatesMap rates = core::sample_network_rates(control.config.interval_ms);
  wire::NetworkEventBatchDto batch;
  batch.events.reserve(rates.size());
  for (const auto& [pid, pid_rates] : rates) {
    batch.events.push_back(network_event_from_rates(pid, pid_rates));
  }
  std::sort(
      batch.events.begin(), batch.events.end(),
      [](const wire::NetworkEventDto& a, const wire::NetworkEventDto& b) { return a.pid < b.pid; });
  batch.generated_at_unix_ms = core::unix_millis();
  return ApiResult<wire::NetworkEventBatchDto>::ok(std::move(batch));
}

}  // namespace kestrune::api
