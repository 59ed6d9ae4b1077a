#include "platform/readiness_set.h"

#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>

namespace vellod {
namespace {

constexpr int kMaxBatch = 256;

}  // namespace

ReadinessSet::ReadinessSet() : fd_(::epoll_create1(EPOLL_CLOEXEC)) {}

SysResult ReadinessSet::Add(int socket) {
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = socket;
  if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, socket, &event) != 0) {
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

SysResult ReadinessSet::Wait(int* ready, int capacity, int timeout_ms) {
  epoll_event events[kMaxBatch];
  const int wanted = std::clamp(capacity, 1, kMaxBatch);
  for (;;) {
    int n = ::epoll_wait(fd_.get(), events, wanted, timeout_ms);
    if (n >= 0) {
      for (int i = 0; i < n; ++i) {
        ready[i] = events[i].data.fd;
      }
      return {n, 0};
    }
    if (errno != EINTR) {
      return {-1, errno};
    }
  }
}

}  // namespace vellod
