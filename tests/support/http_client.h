#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellod {

// FreePort()
//
// A TCP port of 127.0.0.1 that was free a moment ago: bound with port 0, read and closed again.
// Another process may take it before the caller binds it; callers retry when that happens.
uint16_t FreePort();

// HttpReply
//
// One reply as the client received it. `complete` tells that the whole body (by Content-Length,
// or up to the last chunk) arrived; `status` is 0 when no status line came.
struct HttpReply {
  int status = 0;
  std::string head;  // status line and header lines, without the empty line
  std::string body;
  bool complete = false;

  // Header() is the value of the first header line `name` (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

// ParseReply()
//
// Splits raw reply bytes into status, head and body. A reply without Content-Length and without
// chunking is complete at its empty line.
HttpReply ParseReply(const std::string& bytes);

// RawConnection
//
// One TCP connection of a test to 127.0.0.1:`port`, sending exactly the bytes it is given; from
// the local address `source` (such as "127.0.0.2") when one is given.
class RawConnection {
 public:
  using Millis = std::chrono::milliseconds;

  explicit RawConnection(uint16_t port, const char* source = nullptr);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Send() writes all bytes; false when the connection failed or a send waited 10 s in vain.
  bool Send(std::string_view bytes);

  // ReadReply() reads one complete reply (bytes behind it stay for the next call), or whatever
  // arrived when the peer closed or `timeout` passed.
  HttpReply ReadReply(Millis timeout = Millis(5000));

  // ReadFor() returns what arrives within `timeout` (stops early at the peer's close).
  std::string ReadFor(Millis timeout);

  // ReadLine() returns the bytes up to and including the first "\n" (or what came by `timeout`).
  std::string ReadLine(Millis timeout = Millis(5000));

  // WaitClosed() is true when the peer closes (or resets) the connection within `timeout`;
  // bytes that arrive meanwhile are dropped.
  bool WaitClosed(Millis timeout = Millis(5000));

  // Close() closes the connection now.
  void Close();

 private:
  // Receive() appends what one receive brings to pending_; 0 on close or error, -1 on time-out.
  int Receive(Millis timeout);

  int fd_ = -1;
  bool closed_ = false;
  std::string pending_;
};

// Exchange()
//
// Connects, sends `request` and returns the first reply.
HttpReply Exchange(uint16_t port, std::string_view request);

}  // namespace vellod
