// The network-stream functions: per-process network rates as polled batches, with no state kept
// in the core between calls.
#pragma once

#include <cstdint>

#include "api/api.h"
#include "network.h"
#include "wire/transfer.h"

namespace kestrune::api {

// The default stream configuration: 1000 ms, flag false.
wire::NetworkStreamConfigDto default_network_stream_config();

// A control for `config`, stamped with the current time; nothing is started or remembered.
wire::NetworkStreamControlDto create_network_stream_control(wire::NetworkStreamConfigDto config);

// The status of any control: its start time and interval, always active.
wire::NetworkStreamStatusDto network_stream_status(const wire::NetworkStreamControlDto& control);

// Samples the process-wide network sampler for the control's interval, one event per pid in
// ascending pid order.
ApiResult<wire::NetworkEventBatchDto> poll_network_event_batch(
    const wire::NetworkStreamControlDto& control);

// A rate in bytes per second as a whole number: negative and NaN give 0, halves round away from
// zero, and values beyond the u64 range saturate.
std::uint64_t rate_to_u64(double rate);

// The event of one pid; the byte totals are not used and the reserved fields are 0.
wire::NetworkEventDto network_event_from_rates(std::int32_t pid, const core::NetworkRates& rates);

}  // namespace kestrune::api
