/*
 * Wraps the socket system calls the server uses, turning each failure into a SysResult with errno
 * captured at once, and retrying on EINTR where a call is looped. Receives and sends that don't
 * wait go through syscall() directly and skip the C library wrappers. Setup helpers configure
 * listeners and accepted sockets, and the rest converts addresses and names. OpenTcpListener
 * performs in one call the steps that OpenTcpSocket, SetReuseAddress, BindIpv4, ListenOn and
 * LocalPort offer separately.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vellod {
namespace {

// The handlers' receive and send as plain system calls: the C library's wrappers mark a
// cancellation point around every call (two atomic steps each, a percent of a busy handler's
// time), and no thread of the server is ever cancelled.
ssize_t RawReceive(int socket, char* data, size_t length, int flags) {
  // recv is recvfrom with no source address, so the two address arguments are null.
  return ::syscall(SYS_recvfrom, socket, data, length, flags, nullptr, nullptr);
}

ssize_t RawSend(int socket, const char* data, size_t length, int flags) {
  return ::syscall(SYS_sendto, socket, data, length, flags, nullptr, 0);
}

ssize_t RawSendMessage(int socket, const struct msghdr* message, int flags) {
  return ::syscall(SYS_sendmsg, socket, message, flags);
}

}  // namespace

void RaiseDescriptorLimit() {
  rlimit limit{};
  // The limit is raised only while the soft limit is below the hard one; a failed setrlimit leaves
  // the old limit and is not reported.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void IgnoreSigpipe() {
  struct sigaction action {};
  action.sa_handler = SIG_IGN;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGPIPE, &action, nullptr);
}

ListenResult OpenTcpListener(uint32_t address, uint16_t port, int backlog, UniqueFd& socket,
                             uint16_t& bound_port) {
  socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    return {{-1, errno}, 1};
  }
  // The result is ignored: a listener without reuse still works, though a rebind while old
  // connections linger may then get EADDRINUSE.
  int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = address;
  if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    // errno is saved before Reset, whose close could overwrite it.
    int error = errno;
    socket.Reset();
    return {{-1, error}, 2};
  }
  if (::listen(socket.get(), backlog) != 0) {
    int error = errno;
    socket.Reset();
    return {{-1, error}, 3};
  }
  // If getsockname fails, `bound_port` keeps its old value and the call still succeeds.
  socklen_t length = sizeof where;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&where), &length) == 0) {
    bound_port = ntohs(where.sin_port);
  }
  return {{0, 0}, 0};
}

SysResult OpenTcpSocket(UniqueFd& socket) {
  socket.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) {
    return {-1, errno};
  }
  return {};
}

SysResult BindIpv4(int socket, uint32_t address, uint16_t port) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = address;
  if (::bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult ListenOn(int socket, int backlog) {
  if (::listen(socket, backlog) != 0) {
    return {-1, errno};
  }
  return {};
}

uint16_t LocalPort(int socket) {
  sockaddr_in where{};
  socklen_t length = sizeof where;
  if (::getsockname(socket, reinterpret_cast<sockaddr*>(&where), &length) != 0) {
    return 0;
  }
  return ntohs(where.sin_port);
}

SysResult SetReuseAddress(int socket) {
  int on = 1;
  if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult SetSocketTimeouts(int socket, int seconds) {
  // Zero or a negative count leaves the kernel's defaults (no time-out) and succeeds.
  if (seconds <= 0) {
    return {};
  }
  timeval limit{};
  limit.tv_sec = seconds;
  if (::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    return {-1, errno};
  }
  if (::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult SetLingerOff(int socket) {
  // An all-zero linger has l_onoff 0, so close returns at once and unsent data still goes out in
  // the background.
  linger off{};
  if (::setsockopt(socket, SOL_SOCKET, SO_LINGER, &off, sizeof off) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult SetCork(int socket, bool on) {
  int value = on ? 1 : 0;
  if (::setsockopt(socket, IPPROTO_TCP, TCP_CORK, &value, sizeof value) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult SetNonBlocking(int socket, bool on) {
  int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0) {
    return {-1, errno};
  }
  // F_SETFL is skipped when the flag already has the wanted state.
  const int wanted = on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
  if (wanted != flags && ::fcntl(socket, F_SETFL, wanted) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult SetNoDelay(int socket) {
  int on = 1;
  if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult SetDeferAccept(int socket, int seconds) {
  if (::setsockopt(socket, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds) != 0) {
    return {-1, errno};
  }
  return {};
}

SysResult AcceptConnection(int listener, UniqueFd& socket, uint32_t& peer_address) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  for (;;) {
    int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &length,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      socket.Reset(fd);
      peer_address = peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0;
      // `value` is the new descriptor, now owned by `socket`, so the caller must not close it
      // separately.
      return {fd, 0};
    }
    if (errno != EINTR) {
      return {-1, errno};
    }
  }
}

SysResult ReceiveSome(int socket, char* data, size_t length) {
  for (;;) {
    // Unlike ReceiveAvailable, this goes through the C library's recv with no flags, so it waits
    // on a blocking socket.
    ssize_t n = ::recv(socket, data, length, 0);
    if (n >= 0) {
      return {static_cast<long>(n), 0};
    }
    if (errno != EINTR) {
      return {-1, errno};
    }
  }
}

SysResult ReceiveAvailable(int socket, char* data, size_t length) {
  for (;;) {
    // MSG_DONTWAIT makes this one call non-blocking whatever the socket's O_NONBLOCK flag says.
    ssize_t n = RawReceive(socket, data, length, MSG_DONTWAIT);
    if (n >= 0) {
      return {static_cast<long>(n), 0};
    }
    if (errno != EINTR) {
      return {-1, errno};
    }
  }
}

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

bool IsConnectionReset(int error) { return error == ECONNRESET; }

SysResult SendSome(int socket, const char* data, size_t length) {
  for (;;) {
    // MSG_NOSIGNAL turns a send to a closed peer into EPIPE instead of SIGPIPE, even without
    // IgnoreSigpipe().
    ssize_t n = RawSend(socket, data, length, MSG_NOSIGNAL);
    if (n >= 0) {
      return {static_cast<long>(n), 0};
    }
    if (errno != EINTR) {
      return {-1, errno};
    }
  }
}

SysResult SendAvailable(int socket, const char* data, size_t length, bool more) {
  // MSG_MORE corks for one call: with `more` true, a short send may be held until a later send
  // without it.
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  for (;;) {
    ssize_t n = RawSend(socket, data, length, flags);
    if (n >= 0) {
      return {static_cast<long>(n), 0};
    }
    if (errno != EINTR) {
      return {-1, errno};
    }
  }
}

SysResult SendGatherAvailable(int socket, std::span<const std::string_view> pieces) {
  constexpr size_t kMostPieces = 8;
  struct iovec vectors[kMostPieces];
  size_t count = 0;
  for (std::string_view piece : pieces) {
    // Empty pieces take no vector, and at most eight non-empty pieces go into one call; {"ab", "",
    // "cde"} gives two vectors and at most 5 bytes, and `value` counts only the bytes sent.
    if (count < kMostPieces && !piece.empty()) {
      vectors[count].iov_base = const_cast<char*>(piece.data());
      vectors[count].iov_len = piece.size();
      ++count;
    }
  }
  struct msghdr message {};
  message.msg_iov = vectors;
  message.msg_iovlen = count;
  for (;;) {
    ssize_t n = RawSendMessage(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      return {static_cast<long>(n), 0};
    }
    if (errno != EINTR) {
      return {-1, errno};
    }
  }
}

SysResult SendFileRange(int socket, int file, int64_t* offset, size_t length) {
  for (;;) {
    // sendfile advances the local copy, which is written back only on success, so a failed call
    // leaves *offset as it was.
    off_t position = static_cast<off_t>(*offset);
    ssize_t n = ::sendfile(socket, file, &position, length);
    if (n >= 0) {
      *offset = position;
      return {static_cast<long>(n), 0};
    }
    if (errno != EINTR) {
      return {-1, errno};
    }
  }
}

SysResult PollReadable(PollEntry* entries, int count, int timeout_ms) {
  constexpr int kMaxPoll = 256;
  pollfd fds[kMaxPoll];
  // Entries past the 256th are neither polled nor have their ready flag reset.
  if (count > kMaxPoll) {
    count = kMaxPoll;
  }
  for (int i = 0; i < count; ++i) {
    // Only POLLIN is asked for, but revents can also carry POLLHUP, POLLERR or POLLNVAL, and any
    // of them marks the entry ready below.
    fds[i] = {entries[i].socket, POLLIN, 0};
    entries[i].ready = false;
  }
  for (;;) {
    int n = ::poll(fds, static_cast<nfds_t>(count), timeout_ms);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return {-1, errno};
    }
    for (int i = 0; i < count; ++i) {
      entries[i].ready = fds[i].revents != 0;
    }
    // poll counts the descriptors with nonzero revents, which are exactly the entries marked
    // ready.
    return {n, 0};
  }
}

uint32_t PeerAddress(int socket) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
      peer.sin_family != AF_INET) {
    return 0;
  }
  return peer.sin_addr.s_addr;
}

std::string DottedAddress(uint32_t address) {
  char text[INET_ADDRSTRLEN] = {};
  in_addr where{};
  where.s_addr = address;
  ::inet_ntop(AF_INET, &where, text, sizeof text);
  return text;
}

bool ParseDottedAddress(const std::string& text, uint32_t& address) {
  in_addr where{};
  // Unlike inet_aton in ConvertDottedIpv4, inet_pton takes only four decimal parts, so "127.1" is
  // refused.
  if (::inet_pton(AF_INET, text.c_str(), &where) != 1) {
    return false;
  }
  address = where.s_addr;
  return true;
}

std::string HostName() {
  char name[256] = {};
  // One byte is held back so the name stays terminated even if gethostname truncates it without a
  // zero.
  if (::gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

SysResult CloseSocket(int socket) {
  if (::close(socket) != 0) {
    return {-1, errno};
  }
  return {};
}

}  // namespace vellod
