#pragma once

#include <cstddef>

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

namespace vellod {

// ReadinessSet
//
// The sockets one thread waits on, kept by the kernel (epoll), so that a wait costs the same
// however many sockets are idle. A socket counts as ready when it has bytes, was closed or reset,
// or failed: the next receive tells which. Each socket carries a tag that the wait gives back, so
// that the waiter finds its record without a search. Add, Remove and Wake may be called from any
// thread.
class ReadinessSet {
 public:
  ReadinessSet();
  ReadinessSet(const ReadinessSet&) = delete;
  ReadinessSet& operator=(const ReadinessSet&) = delete;

  bool valid() const { return fd_.valid() && wake_.valid(); }

  // Add() / Remove() put `socket` (with `tag`, never null) into the set or take it out. Remove a
  // socket before its tag's record goes: another process may still hold the socket open.
  SysResult Add(int socket, void* tag);
  // AddShared() adds a socket that several sets watch (a listening socket): a new client wakes
  // one of the sets that wait, not all of them.
  SysResult AddShared(int socket, void* tag);
  SysResult Remove(int socket);
  // Watch() makes the set report `socket` when it has room to send (`writable`) instead of when it
  // has bytes, or the other way round.
  SysResult Watch(int socket, void* tag, bool writable);
  // Pause() stops reporting `socket` until the next Watch(), but for a failure or hang-up, which
  // it reports once.
  SysResult Pause(int socket, void* tag);

  // Wake() ends the current wait, or the next one when nobody waits; wakes not yet seen count
  // once.
  void Wake();

  // Wait()
  //
  // Waits up to `timeout_ms` (0: not at all, -1: without limit) and writes the tags of at most
  // `capacity` ready sockets to `ready`; `value` is their number (0 on time-out or wake).
  // `woken`, when given, tells whether a Wake() ended the wait.
  SysResult Wait(void** ready, int capacity, int timeout_ms, bool* woken = nullptr);

 private:
  UniqueFd fd_;
  UniqueFd wake_;  // an event counter inside the set
};

}  // namespace vellod
