#pragma once

#include <cstdint>
#include <string_view>

#include "platform/unique_fd.h"

namespace vellod {

// The step at which opening a listening socket stopped.
enum class ListenStep : uint8_t {
  kOpen,          // listening
  kNoSocket,      // no socket could be made (`error`)
  kHostUnknown,   // the host name did not resolve (LookupHostAddress() has written 1317)
  kBindFailed,    // the address could not be bound (`error`)
  kListenFailed,  // the socket could not listen (`error`)
};

// ListenOutcome
struct ListenOutcome {
  ListenStep step = ListenStep::kOpen;
  int error = 0;         // the system's error of the failed step
  uint32_t address = 0;  // the bound IPv4 address, network order (0: every address)
  uint16_t port = 0;     // the bound port (the one the system chose for port 0)
};

// OpenListeningSocket()
//
// The one way the server opens a listening socket, for the HTTP and greeting ports and the
// administration port alike: a TCP socket with the listening options (SetSocketOptions() with
// `iotimeout`), non-blocking, bound to `host` (empty: every address; a host that does not resolve
// never widens the port to every address) and `port`, listening. Fills `socket` only when the
// outcome is kOpen. Writes no message of its own but the host look-up's; the caller reports the
// failed step as its port requires.
ListenOutcome OpenListeningSocket(std::string_view host, uint16_t port, int iotimeout,
                                  UniqueFd& socket);

// SetSocketOptions()
//
// Options of every listening socket (accepted sockets inherit them): address reuse, the receive
// buffer of 20000 bytes (the send buffer is left to the kernel), no delay and, when `seconds` is
// not 0, send and receive time-outs of that many seconds (the receive time-out only when the send
// time-out was taken). Failures are ignored.
void SetSocketOptions(int socket, int seconds);

}  // namespace vellod
