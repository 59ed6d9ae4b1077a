#include "engine/listening_socket.h"

#include <string>

#include "base/host_address.h"
#include "platform/socket.h"

namespace vellod {
namespace {

// Clients whose first bytes have not come yet wait in the listening socket's queue of half-open
// connections, which the backlog bounds. A burst beyond it is answered with SYN cookies, which
// carry only a few segment sizes: on loopback a client of 512 opened at once sent its 1 MiB
// reply in segments of 1448 bytes instead of 64 KiB, at half the rate. The kernel caps the value
// at its somaxconn.
constexpr int kListenBacklog = 4096;

}  // namespace

void SetSocketOptions(int socket, int seconds) {
  SetReuseAddress(socket);
  // Both buffers are left to the kernel, which grows them with the connection: at a fixed 20000
  // bytes a 1 MiB reply took 40 ms on loopback, waiting for acknowledgements, where it now takes
  // well under one, and a 1 MiB upload crossed a window of 20000 bytes fifty times over.
  // A header sent ahead of a streamed body must not wait for the acknowledgement of the one
  // before it.
  SetNoDelay(socket);
  if (seconds != 0) {
    SetSocketTimeouts(socket, seconds);
  }
}

ListenOutcome OpenListeningSocket(std::string_view host, uint16_t port, int iotimeout,
                                  UniqueFd& socket) {
  ListenOutcome outcome;
  UniqueFd made;
  SysResult opened = OpenTcpSocket(made);
  if (!opened.ok()) {
    return {ListenStep::kNoSocket, opened.error, 0, 0};
  }
  SetSocketOptions(made.get(), iotimeout);
  // The accept loops take every waiting client of one ready poll; the last accept finds none.
  SetNonBlocking(made.get());
  if (!host.empty()) {
    outcome.address = LookupHostAddress(host);
    if (outcome.address == 0) {
      return {ListenStep::kHostUnknown, 0, 0, 0};
    }
  }
  SysResult bound = BindIpv4(made.get(), outcome.address, port);
  if (!bound.ok()) {
    return {ListenStep::kBindFailed, bound.error, 0, 0};
  }
  SysResult listening = ListenOn(made.get(), kListenBacklog);
  if (!listening.ok()) {
    return {ListenStep::kListenFailed, listening.error, 0, 0};
  }
  outcome.port = LocalPort(made.get());
  socket = std::move(made);
  return outcome;
}

}  // namespace vellod
