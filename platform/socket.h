#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <string>

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

namespace vellod {

// The socket layer of the server: thin wrappers that capture errno at the call and retry on
// EINTR. Sockets are plain descriptors owned by a UniqueFd or by the connection records.

// IgnoreSigpipe()
//
// A send to a closed peer must fail, not end the process. Called once at start.
void IgnoreSigpipe();

// RaiseDescriptorLimit()
//
// Lifts the process's soft limit of open descriptors to its hard limit, so that the server can
// hold as many connections as the system lets it (the soft limit is often 1024).
void RaiseDescriptorLimit();

// OpenTcpListener()
//
// A TCP socket bound to `address` (IPv4, network order; 0 for all addresses) and `port`, listening
// with `backlog`, with address reuse on. `bound_port` receives the port actually bound (useful for
// port 0). On failure the SysResult carries the errno and `socket` stays empty; `stage` tells which
// step failed: 1 socket, 2 bind, 3 listen.
struct ListenResult {
  SysResult result;
  int stage = 0;
};
ListenResult OpenTcpListener(uint32_t address, uint16_t port, int backlog, UniqueFd& socket,
                             uint16_t& bound_port);

// OpenTcpSocket() / BindIpv4() / ListenOn() / LocalPort()
//
// The steps of OpenTcpListener() one by one, for listeners that set their options between
// creating and binding: a close-on-exec IPv4 TCP socket into `socket` (left empty on failure); a
// bind to `address` (network order, 0 for all addresses) and `port`; listen with `backlog`; the
// port the socket is bound to (0 when it cannot be read).
SysResult OpenTcpSocket(UniqueFd& socket);
SysResult BindIpv4(int socket, uint32_t address, uint16_t port);
SysResult ListenOn(int socket, int backlog);
uint16_t LocalPort(int socket);

// SetReuseAddress()
//
// Address reuse on, so that a restart binds its ports again while old connections linger.
SysResult SetReuseAddress(int socket);

// SetSocketTimeouts() / SetLingerOff()
//
// Socket options of the listening and accepted sockets: send and receive time-outs in seconds (0:
// none), lingering off. Their buffers stay the kernel's, which grows them with the connection.
SysResult SetSocketTimeouts(int socket, int seconds);
SysResult SetLingerOff(int socket);
SysResult SetNoDelay(int socket);
// SetDeferAccept() has a listening socket hand over a client only once its first bytes have come
// (or `seconds` have passed), so that one wake-up takes the client and its request together.
SysResult SetDeferAccept(int socket, int seconds);
// SetNonBlocking() makes calls on `socket` return EAGAIN instead of waiting (a listening socket
// accepts what is there and no more; the sockets it accepts stay blocking), or with `on` false
// makes them wait again.
SysResult SetNonBlocking(int socket, bool on = true);
// SetCork() holds partial segments back while on (TCP_CORK), so that a header and the file
// that follows leave in full segments; turning it off sends what is held.
SysResult SetCork(int socket, bool on);

// CorkedSocket
//
// Corks `socket` for its lifetime: the parts of one reply (a header, then a file by sendfile)
// leave in full segments, and the rest goes when the owner ends.
class CorkedSocket {
 public:
  explicit CorkedSocket(int socket) : socket_(socket) { SetCork(socket_, true); }
  CorkedSocket(const CorkedSocket&) = delete;
  CorkedSocket& operator=(const CorkedSocket&) = delete;
  ~CorkedSocket() { SetCork(socket_, false); }

 private:
  int socket_;
};

// AcceptConnection()
//
// Accepts one connection on `listener`; the new socket is close-on-exec and non-blocking (it stays
// so for its whole life: every wait on it goes through a readiness set). `peer_address` receives
// the client's IPv4 address in network order (0 for other families).
SysResult AcceptConnection(int listener, UniqueFd& socket, uint32_t& peer_address);

// ReceiveSome() / SendSome()
//
// One recv or send of at most `length` bytes (MSG_NOSIGNAL), retried on EINTR. `value` is the byte
// count (0: the peer closed, for receives).
SysResult ReceiveSome(int socket, char* data, size_t length);
SysResult SendSome(int socket, const char* data, size_t length);
// SendAvailable() sends what the socket takes now without waiting (EAGAIN when it takes nothing);
// `more` tells the kernel that further bytes follow at once, so that they leave in full segments.
SysResult SendAvailable(int socket, const char* data, size_t length, bool more);

// SendGatherAvailable()
//
// SendAvailable() of the bytes of `pieces` in order, in one system call.
SysResult SendGatherAvailable(int socket, std::span<const std::string_view> pieces);

// ReceiveAvailable()
//
// One recv of at most `length` bytes that never waits (MSG_DONTWAIT), retried on EINTR. When
// nothing is there, `value` is -1 and `error` EAGAIN (or EWOULDBLOCK); 0 means the peer closed.
SysResult ReceiveAvailable(int socket, char* data, size_t length);

// IsWouldBlock() / IsConnectionReset()
//
// Whether an error of a receive means "nothing there yet" (EAGAIN, EWOULDBLOCK), or that the peer
// reset the connection (ECONNRESET).
bool IsWouldBlock(int error);
bool IsConnectionReset(int error);

// SendFileRange()
//
// One sendfile of at most `length` bytes of `file` from `*offset` (advanced by what was sent).
SysResult SendFileRange(int socket, int file, int64_t* offset, size_t length);

// PollEntry / PollReadable()
//
// Waits up to `timeout_ms` (-1: without limit) until one of the `count` sockets (at most 256) is
// readable or failed (hang-up and errors count as readable, so the next receive reports them).
// `value` is the number of ready entries; 0 on time-out.
struct PollEntry {
  int socket = -1;
  bool ready = false;
};
SysResult PollReadable(PollEntry* entries, int count, int timeout_ms);

// PeerAddress()
//
// The IPv4 address (network order) of the socket's peer, or 0.
uint32_t PeerAddress(int socket);

// DottedAddress()
//
// The dotted text of an IPv4 address in network order.
std::string DottedAddress(uint32_t address);

// ParseDottedAddress()
//
// The address of a dotted IPv4 text in network order; false when the text is not one.
bool ParseDottedAddress(const std::string& text, uint32_t& address);

// HostName()
//
// The machine's host name as the system reports it.
std::string HostName();

// CloseSocket()
//
// Closes a descriptor that is not held by a UniqueFd.
SysResult CloseSocket(int socket);

}  // namespace vellod
