/*
 * Provides a loopback HTTP client for tests, with a deadline on every read. RawConnection owns one
 * socket and the pending_ buffer. Receive is the only place that reads the socket; ReadReply,
 * ReadFor, ReadLine and WaitClosed each loop on it until their own deadline, then take bytes off
 * the front of pending_. CompleteReplyLength finds where a reply ends through ParseReply and
 * HttpReply::Header, so a second pipelined reply stays buffered for the next call. Exchange wraps
 * one connect, send and read.
 */
#include "tests/support/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vellod {
namespace {

using Clock = std::chrono::steady_clock;

bool EqualsNoCaseAscii(std::string_view a, std::string_view b) {
  // The cast to unsigned char keeps negative char values out of std::tolower, where they are
  // undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The length of the first complete reply in `bytes`, or 0 while it is incomplete.
size_t CompleteReplyLength(const std::string& bytes) {
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) {
    return 0;
  }
  // Example: with the blank line ending at byte 20, body is 24. A Content-Length of 5 then needs
  // 29 bytes in hand.
  size_t body = end + 4;
  HttpReply head = ParseReply(bytes.substr(0, body));
  std::string length = head.Header("Content-Length");
  if (!length.empty()) {
    size_t want = body + std::strtoul(length.c_str(), nullptr, 10);
    return bytes.size() >= want ? want : 0;
  }
  if (EqualsNoCaseAscii(head.Header("Transfer-Encoding"), "chunked")) {
    // The search starts at body - 2 so that the "\r\n" closing the header block can begin the
    // terminator. An empty chunked body found at body - 2 gives a length of body + 5.
    size_t last = bytes.find("\r\n0\r\n\r\n", body - 2);
    return last == std::string::npos ? 0 : last + 7;
  }
  return body;
}

}  // namespace

uint16_t FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof where;
  uint16_t port = 0;
  // If bind fails, the port stays 0.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) == 0) {
    port = ntohs(where.sin_port);
  }
  ::close(fd);
  return port;
}

std::string HttpReply::Header(std::string_view name) const {
  // Scanning starts after the first line end, so the status line is never taken for a header. The
  // last line has no "\r\n" after it, because head stops before the blank line; it is read up to
  // the end of head.
  size_t pos = head.find("\r\n");
  while (pos != std::string::npos) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    std::string_view line(head.data() + start,
                          (end == std::string::npos ? head.size() : end) - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && EqualsNoCaseAscii(line.substr(0, colon), name)) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      return std::string(value);
    }
    pos = end;
  }
  return "";
}

HttpReply ParseReply(const std::string& bytes) {
  HttpReply reply;
  size_t end = bytes.find("\r\n\r\n");
  reply.head = bytes.substr(0, end);
  if (end != std::string::npos) {
    reply.body = bytes.substr(end + 4);
  }
  if (reply.head.rfind("HTTP/", 0) == 0 && reply.head.size() > 12) {
    // "HTTP/1.1 " is 9 bytes long, so the status code starts at offset 9. Requiring more than 12
    // bytes ensures three digits are there: "HTTP/1.1 404 Not Found" gives 404.
    reply.status = std::atoi(reply.head.c_str() + 9);
  }
  return reply;
}

RawConnection::RawConnection(uint16_t port, const char* source) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A source address is bound with port 0, so the kernel picks the local port. On failure the
  // connection closes and connected() is false.
  if (fd_ >= 0 && source != nullptr) {
    sockaddr_in from{};
    from.sin_family = AF_INET;
    if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
      Close();
      return;
    }
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    Close();
    return;
  }
  // A server that neither reads nor closes must not hang the test in a send.
  timeval limit{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

RawConnection::~RawConnection() { Close(); }

void RawConnection::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

bool RawConnection::Send(std::string_view bytes) {
  while (!bytes.empty() && fd_ >= 0) {
    // MSG_NOSIGNAL makes a peer that has closed give an error instead of SIGPIPE, which would end
    // the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return bytes.empty();
}

int RawConnection::Receive(Millis timeout) {
  if (fd_ < 0 || closed_) {
    return 0;
  }
  pollfd entry{fd_, POLLIN, 0};
  int ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
  if (ready == 0) {
    // A time-out and EINTR both give -1, so callers recompute what is left of their deadline and
    // poll again.
    return -1;
  }
  if (ready < 0) {
    return errno == EINTR ? -1 : 0;
  }
  char chunk[65536];
  ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    // closed_ stays set, so later calls return 0 without polling the socket again.
    closed_ = true;
    return 0;
  }
  pending_.append(chunk, static_cast<size_t>(n));
  return 1;
}

HttpReply RawConnection::ReadReply(Millis timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  size_t length = 0;
  while ((length = CompleteReplyLength(pending_)) == 0) {
    Millis left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    // A -1 from Receive keeps the loop going until the deadline; only 0 ends it early.
    if (left.count() <= 0 || Receive(left) == 0) {
      break;
    }
  }
  std::string bytes = length != 0 ? pending_.substr(0, length) : pending_;
  // Only the reply's own bytes are erased, so bytes of a following reply remain in pending_. An
  // incomplete reply takes everything.
  pending_.erase(0, length != 0 ? length : pending_.size());
  HttpReply reply = ParseReply(bytes);
  reply.complete = length != 0;
  return reply;
}

std::string RawConnection::ReadFor(Millis timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    Millis left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0 || Receive(left) == 0) {
      break;
    }
  }
  // Also returns bytes that earlier reads left in pending_, and leaves the buffer empty.
  return std::exchange(pending_, std::string());
}

std::string RawConnection::ReadLine(Millis timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (pending_.find('\n') == std::string::npos) {
    Millis left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0 || Receive(left) == 0) {
      break;
    }
  }
  size_t end = pending_.find('\n');
  // Without a line feed, the whole buffer is returned as the line.
  size_t length = end == std::string::npos ? pending_.size() : end + 1;
  std::string line = pending_.substr(0, length);
  pending_.erase(0, length);
  return line;
}

bool RawConnection::WaitClosed(Millis timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    Millis left = std::chrono::duration_cast<Millis>(deadline - Clock::now());
    if (left.count() <= 0) {
      return false;
    }
    int got = Receive(left);
    // Arriving bytes are dropped each time round, so only a close or a reset ends the wait early.
    pending_.clear();
    if (got == 0) {
      return true;
    }
  }
}

HttpReply Exchange(uint16_t port, std::string_view request) {
  RawConnection connection(port);
  // A failed send gives a default reply with status 0 and complete false. The connection closes
  // when it goes out of scope.
  if (!connection.Send(request)) {
    return {};
  }
  return connection.ReadReply();
}

}  // namespace vellod
