#include "engine/loop_watch.h"

#include <algorithm>
#include <chrono>

namespace vellod {

LoopWatch::LoopWatch() : thread_([this] { Watch(); }) {}

LoopWatch::~LoopWatch() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  calls_.notify_one();
  thread_.join();
}

void LoopWatch::Add(Target& target) {
  std::lock_guard<std::mutex> hold(lock_);
  targets_.push_back(&target);
}

void LoopWatch::Remove(Target& target) {
  std::lock_guard<std::mutex> hold(lock_);
  targets_.erase(std::remove(targets_.begin(), targets_.end(), &target), targets_.end());
}

// The watch sets sleeping_ before it looks at running_, a call raises running_ before it looks at
// sleeping_: one of the two sees the other, so a call never finds the watch asleep unwoken.
void LoopWatch::CallStarted() {
  started_.fetch_add(1, std::memory_order_relaxed);
  running_.fetch_add(1);
  if (sleeping_.load()) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.notify_one();
  }
}

void LoopWatch::Watch() {
  std::unique_lock<std::mutex> hold(lock_);
  int idle_ticks = kLoopWatchIdleTicks;
  uint32_t started = started_.load(std::memory_order_relaxed);
  while (!stopping_) {
    const uint32_t now_started = started_.load(std::memory_order_relaxed);
    idle_ticks = now_started != started ? 0 : idle_ticks + 1;
    started = now_started;
    if (idle_ticks >= kLoopWatchIdleTicks && running_.load() == 0) {
      sleeping_.store(true);
      calls_.wait(hold, [this] { return stopping_ || running_.load() > 0; });
      sleeping_.store(false);
      for (Target* target : targets_) {
        target->seen_ = kPhaseIdle;  // a call seen before the sleep is over
      }
      continue;
    }
    hold.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(kLoopWatchTickMs));
    hold.lock();
    // Targets are removed only under the lock, so each stays valid while it is looked at.
    for (Target* target : targets_) {
      const uint32_t phase = target->phase.load(std::memory_order_acquire);
      if ((phase & kPhaseMask) == kPhaseInCall && phase == target->seen_) {
        (void)target->TakeOver(phase);
      }
      target->seen_ = phase;
    }
  }
}

}  // namespace vellod
