#include "extensions/module_threads.h"

#include <exception>
#include <system_error>
#include <utility>

namespace vellod {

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

bool ModuleThreads::Post(std::function<void()> call) {
  std::unique_lock<std::mutex> hold(lock_);
  calls_.push_back(std::move(call));
  if (idle_ >= static_cast<int>(calls_.size()) || static_cast<int>(threads_.size()) >= most_) {
    hold.unlock();
    work_.notify_one();
    return true;
  }
  try {
    threads_.emplace_back([this] { Work(); });
  } catch (const std::system_error&) {
    if (!threads_.empty()) {
      return true;  // a running thread takes it later
    }
    calls_.pop_back();
    return false;
  }
  return true;
}

void ModuleThreads::Work() {
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    ++idle_;
    work_.wait(hold, [this] { return stopping_ || !calls_.empty(); });
    --idle_;
    if (calls_.empty()) {
      return;  // stopping, and nothing is left to run
    }
    std::function<void()> call = std::move(calls_.front());
    calls_.pop_front();
    hold.unlock();
    call();  // a call catches what its module throws
    hold.lock();
  }
}

}  // namespace vellod
