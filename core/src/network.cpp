/*
 * Reports no rates: sampling returns an empty map and stopping does nothing.
 */
#include "network.h"

namespace kestrune::core {

NetworkRatesMap sample_network_rates(std::uint64_t) { return {}; }

void stop_network_monitor() {}

}  // namespace kestrune::core
