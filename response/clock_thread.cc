#include "response/clock_thread.h"

#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>

#include "base/http_date.h"
#include "http/bandwidth_budget.h"

namespace vellod {
namespace {

constexpr auto kTick = std::chrono::milliseconds(1000 / kBudgetRefillsPerSecond);

// Waits one tick; false when a stop was requested instead.
bool PauseOneTick(std::stop_token& stop) {
  std::mutex lock;
  std::condition_variable_any wake;
  std::unique_lock<std::mutex> held(lock);
  wake.wait_for(held, stop, kTick, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

void ClockThread(std::stop_token stop, BandwidthBudget& bandwidth, int limit_bandwidth,
                 int sweep_interval, const std::function<void()>& sweep,
                 const std::function<void()>& tick) {
  bandwidth.limit.store(limit_bandwidth, std::memory_order_relaxed);
  // From here on this thread alone publishes the cached clock; dates formatted for "now" on other
  // threads only read the system time.
  CachedClock& clock = TheClock();
  clock.SetDriven(true);
  struct Undrive {
    CachedClock& clock;
    ~Undrive() { clock.SetDriven(false); }
  } undrive{clock};
  int countdown = sweep_interval;
  for (int ticks = 0;; ++ticks) {
    clock.Publish(std::time(nullptr));
    bandwidth.Refill();
    if (tick) {
      tick();
    }
    if (!PauseOneTick(stop)) {
      return;
    }
    if (sweep_interval == 0 || (ticks + 1) % kBudgetRefillsPerSecond != 0) {
      continue;
    }
    if (countdown > 0) {
      --countdown;
      continue;
    }
    countdown = sweep_interval;
    if (sweep) {
      sweep();
    }
  }
}

}  // namespace vellod
