#pragma once

#include <functional>
#include <stop_token>

namespace vellod {

struct BandwidthBudget;

// ClockThread()
//
// The body of the service's clock thread, started with std::jthread. Sets the limit of `bandwidth`
// to `limit_bandwidth` (bytes per second, 0: none), then kBudgetRefillsPerSecond times a second,
// the first time before its first pause: refreshes and publishes the cached clock, refills the
// bandwidth budget with its share of the limit and calls `tick` (when set). Every
// `sweep_interval` + 1 seconds it calls `sweep` (when set; an interval of 0 never sweeps). Returns
// within moments of a stop request on `stop`.
void ClockThread(std::stop_token stop, BandwidthBudget& bandwidth, int limit_bandwidth,
                 int sweep_interval, const std::function<void()>& sweep,
                 const std::function<void()>& tick = {});

}  // namespace vellod
