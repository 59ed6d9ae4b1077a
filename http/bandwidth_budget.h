#pragma once

#include <algorithm>
#include <atomic>

namespace vellod {

// The clock refills the bandwidth budget this many times a second, each time with that share of
// the limit: a big reply that spends a refill holds a small one up for a tenth of a second, not
// for a second.
inline constexpr int kBudgetRefillsPerSecond = 10;

// BandwidthBudget
//
// The server-wide bandwidth limit: bytes per second for every client together, handed out from a
// budget that the clock refills kBudgetRefillsPerSecond times a second. Safe from any thread.
struct BandwidthBudget {
  std::atomic<int> limit{0};   // bytes per second; 0: no limit
  std::atomic<int> budget{0};  // bytes still allowed in this second

  bool limited() const { return limit.load(std::memory_order_relaxed) != 0; }

  // Take() is min(wanted, budget), taken from this second's budget in one atomic step; 0 for a
  // `wanted` of 0 or less.
  int Take(int wanted) {
    if (wanted <= 0) {
      return 0;
    }
    int left = budget.load(std::memory_order_relaxed);
    int take = 0;
    do {
      take = std::clamp(left, 0, wanted);
    } while (take > 0 &&
             !budget.compare_exchange_weak(left, left - take, std::memory_order_relaxed));
    return take;
  }

  // GiveBack() returns what a sender took but could not send.
  void GiveBack(int unused) {
    if (unused > 0) {
      budget.fetch_add(unused, std::memory_order_relaxed);
    }
  }

  // Refill() starts a new tenth of a second with its share of the limit.
  void Refill() {
    const int per_second = limit.load(std::memory_order_relaxed);
    const int share = per_second / kBudgetRefillsPerSecond;
    budget.store(per_second > 0 && share == 0 ? 1 : share, std::memory_order_relaxed);
  }
};

}  // namespace vellod
