#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace vellod {

// Published
//
// A value that one thread replaces now and then and others take a copy of while they use it: the
// running service and its configuration. A reader holds its copy as long as it likes; a
// replacement never frees what a reader still holds. The lock is held only to copy the pointer
// (the old value is released outside it), so readers and the writer never wait long.
template <typename T>
class Published {
 public:
  std::shared_ptr<T> load() const {
    std::lock_guard<std::mutex> hold(lock_);
    return value_;
  }

  // Visit() calls `read` with the value (null when there is none) under the lock, for a reader
  // that reads what a replacement goes on to tear down: once exchange() has returned, no Visit()
  // still reads the value it took out.
  template <typename Read>
  auto Visit(Read&& read) const {
    std::lock_guard<std::mutex> hold(lock_);
    return read(value_.get());
  }

  void store(std::shared_ptr<T> value) { (void)exchange(std::move(value)); }

  // exchange() puts `value` in place and returns the value it replaced.
  std::shared_ptr<T> exchange(std::shared_ptr<T> value) {
    std::lock_guard<std::mutex> hold(lock_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<T> value_;  // guarded by lock_
};

}  // namespace vellod
