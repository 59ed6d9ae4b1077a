#pragma once

#include <cstddef>

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

namespace vellod {

// ReadinessSet
//
// The sockets one thread waits on, kept by the kernel (epoll), so that a wait costs the same
// however many sockets are idle. A socket counts as ready when it has bytes, was closed or reset,
// or failed: the next receive tells which. Add and Remove may be called from any thread.
class ReadinessSet {
 public:
  ReadinessSet();
  ReadinessSet(const ReadinessSet&) = delete;
  ReadinessSet& operator=(const ReadinessSet&) = delete;

  bool valid() const { return fd_.valid(); }

  // Add() / Remove() put `socket` into the set or take it out; a closed socket leaves by itself.
  SysResult Add(int socket);
  SysResult Remove(int socket);

  // Wait()
  //
  // Waits up to `timeout_ms` (0: not at all, -1: without limit) and writes at most `capacity`
  // ready sockets to `ready`; `value` is their number (0 on time-out).
  SysResult Wait(int* ready, int capacity, int timeout_ms);

 private:
  UniqueFd fd_;
};

}  // namespace vellod
