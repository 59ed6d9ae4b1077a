#pragma once

#include <stop_token>

namespace vellod {

// ClockThread()
//
// The body of the service's clock thread, started with std::jthread. Sets the server's bandwidth
// limit to `limit_bandwidth` (bytes per second, 0: none), then once a second, the first time
// before its first pause: refreshes and publishes the cached clock and refills the bandwidth
// budget. Every `sweep_interval` + 1 seconds it calls `sweep` (when not null; an interval of 0
// never sweeps). Returns within moments of a stop request on `stop`.
void ClockThread(std::stop_token stop, int limit_bandwidth, int sweep_interval, void (*sweep)());

}  // namespace vellod
