#include "extensions/module_threads.h"

#include <exception>
#include <system_error>
#include <utility>

namespace vellod {
namespace {

using Clock = std::chrono::steady_clock;

// How long a thread that has finished a call looks for the next one before it sleeps: about the
// time a handler needs to hand over the next call under load, far below what a wake-up costs.
constexpr auto kLinger = std::chrono::microseconds(20);

}  // namespace

ModuleThreads::ModuleThreads(int most) : most_(most) {}

ModuleThreads::~ModuleThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    threads.swap(threads_);
  }
  work_.notify_all();
  for (std::thread& thread : threads) {
    thread.join();
  }
}

bool ModuleThreads::AddThread(std::unique_lock<std::mutex>& hold) {
  if (idle_ > 0) {
    hold.unlock();
    work_.notify_one();
    return true;
  }
  if (static_cast<int>(threads_.size()) >= most_) {
    return true;  // the next free thread takes it
  }
  try {
    threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    return !threads_.empty();
  }
  return true;
}

bool ModuleThreads::Post(std::function<void()> call) {
  std::unique_lock<std::mutex> hold(lock_);
  calls_.push_back(Waiting{Clock::now(), std::move(call)});
  queued_.store(static_cast<int>(calls_.size()), std::memory_order_release);
  // A thread that is awake takes it after its present call, unless the oldest call has waited
  // too long already (a thread is busy with a slow call).
  const int awake = static_cast<int>(threads_.size()) - idle_;
  if (awake > 0 && Clock::now() - calls_.front().since < kQueueWait) {
    return true;
  }
  if (!AddThread(hold)) {
    if (!hold.owns_lock()) {
      hold.lock();
    }
    calls_.pop_back();
    queued_.store(static_cast<int>(calls_.size()), std::memory_order_release);
    return false;
  }
  return true;
}

void ModuleThreads::Kick() {
  if (queued_.load(std::memory_order_acquire) == 0) {
    return;
  }
  std::unique_lock<std::mutex> hold(lock_);
  if (!calls_.empty() && Clock::now() - calls_.front().since >= kQueueWait) {
    (void)AddThread(hold);
  }
}

bool ModuleThreads::Linger() {
  int expected = 0;
  if (!lingering_.compare_exchange_strong(expected, 1)) {
    return false;
  }
  const auto until = Clock::now() + kLinger;
  bool found = false;
  for (unsigned spins = 1; !(found = queued_.load(std::memory_order_acquire) > 0); ++spins) {
    if (spins % 64 == 0 && Clock::now() >= until) {
      break;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  lingering_.store(0);
  return found;
}

void ModuleThreads::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    if (calls_.empty() && !stopping_) {
      hold.unlock();
      (void)Linger();  // counted as awake meanwhile: a call posted now waits for this thread
      hold.lock();
    }
    if (calls_.empty()) {
      if (stopping_) {
        return;  // nothing is left to run
      }
      ++idle_;
      work_.wait(hold, [this] { return stopping_ || !calls_.empty(); });
      --idle_;
      continue;
    }
    std::function<void()> call = std::move(calls_.front().call);
    calls_.pop_front();
    queued_.store(static_cast<int>(calls_.size()), std::memory_order_release);
    hold.unlock();
    call();  // a call catches what its module throws
    hold.lock();
  }
}

}  // namespace vellod
