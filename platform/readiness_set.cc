/*
 * Wraps an epoll instance with an eventfd registered inside it, so that Wake() from any thread
 * ends a Wait(). The eventfd carries the set's own address as its tag, and Wait() leaves that tag
 * out of the results, drains the counter and reports it through `woken`. Add and AddShared
 * register sockets level-triggered. Watch switches them between read and write interest, Pause
 * parks them with empty one-shot interest, and Remove drops them.
 */
#include "platform/readiness_set.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace vellod {
namespace {

// The event buffer in Wait() lives on the stack, so one wait reads at most this many events.
constexpr int kMaxBatch = 256;

}  // namespace

ReadinessSet::ReadinessSet()
    : fd_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_.valid() && wake_.valid()) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = this;  // no socket's tag: the set itself
    if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) {
      // With the counter closed, valid() reports false instead of offering a set whose Wake()
      // could never end a wait.
      wake_.Reset();
    }
  }
}

SysResult ReadinessSet::Add(int socket, void* tag) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.ptr = tag;
  if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, socket, &event) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult ReadinessSet::AddShared(int socket, void* tag) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLEXCLUSIVE;
  event.data.ptr = tag;
  if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, socket, &event) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult ReadinessSet::Watch(int socket, void* tag, bool writable) {
  epoll_event event{};
  // Waiting for room, a half-closed peer must not count as ready: it still reads.
  event.events = writable ? EPOLLOUT : EPOLLIN | EPOLLRDHUP;
  event.data.ptr = tag;
  if (::epoll_ctl(fd_.get(), EPOLL_CTL_MOD, socket, &event) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult ReadinessSet::Pause(int socket, void* tag) {
  epoll_event event{};
  // A hang-up or an error is reported even for a socket watched for nothing: once, not on every
  // wait, until the socket is watched again.
  event.events = EPOLLONESHOT;
  event.data.ptr = tag;
  if (::epoll_ctl(fd_.get(), EPOLL_CTL_MOD, socket, &event) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult ReadinessSet::Remove(int socket) {
  if (::epoll_ctl(fd_.get(), EPOLL_CTL_DEL, socket, nullptr) != 0) {
    return {-1, errno};
  }
  return {};
}

void ReadinessSet::Wake() {
  const uint64_t one = 1;
  (void)!::write(wake_.get(), &one, sizeof one);
}

SysResult ReadinessSet::Wait(void** ready, int capacity, int timeout_ms, bool* woken) {
  epoll_event events[kMaxBatch];
  // A capacity of 1000 is cut to 256. Sockets left unread stay ready for the next wait, because
  // their readiness is level-triggered.
  const int wanted = std::clamp(capacity, 1, kMaxBatch);
  if (woken != nullptr) {
    *woken = false;
  }
  for (;;) {
    int n = ::epoll_wait(fd_.get(), events, wanted, timeout_ms);
    if (n >= 0) {
      int count = 0;
      for (int i = 0; i < n; ++i) {
        if (events[i].data.ptr == this) {
          // One read of the eventfd returns the whole counter and resets it to zero, so any number
          // of earlier Wake() calls count as one.
          uint64_t wakes = 0;
          (void)!::read(wake_.get(), &wakes, sizeof wakes);
          if (woken != nullptr) {
            *woken = true;
          }
        } else {
          ready[count++] = events[i].data.ptr;
        }
      }
      // The wake event is not counted: with a wake and one ready socket, n is 2 and the value is
      // 1.
      return {count, 0};
    }
    if (errno != EINTR) {
      return {-1, errno};
    }
  }
}

}  // namespace vellod
