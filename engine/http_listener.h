#pragma once

#include <string>
#include <string_view>

namespace vellod {

struct ListenTable;
struct HandlerSlot;

// HttpListener()
//
// The HTTP listener thread of one start: opens every address of `table`, starts the handler
// threads, accepts and hands connections over until run_state becomes non-zero, then stops its
// handlers. Ends early, leaving the reason in g_server.start_error, when it cannot open its
// addresses.
void HttpListener(ListenTable& table);

// AdminListener()
//
// The administration listener thread, started once per process by ServerInit(): loads
// "/config/admin.cfg" (none, or not writable: no administration port, no message), listens on its
// address with one handler thread of its own and stores the port in g_server.admin_port, until
// run_state becomes 2. Messages 1119/1107 (bind), 1106 (listen), 1317 (host), 1112 (accept).
void AdminListener();

// SetSocketOptions()
//
// Options of every listening socket (accepted sockets inherit them): address reuse, send and
// receive buffers of 20000 bytes, and, when `seconds` is not 0, send and receive time-outs of that
// many seconds (the receive time-out only when the send time-out was taken). Failures are ignored.
void SetSocketOptions(int socket, int seconds);

// AdminAddress / ParseAdminAddress()
//
// The address of the administration port from its "httplisten" value. A value with a dot or a
// colon is "host:port" (no colon: the host alone, port 8080); any other value is a port on all
// addresses (not a number: 0, a port the system chooses). A port above 64000 or below 0 becomes
// 8080.
struct AdminAddress {
  std::string host;  // empty: all local addresses
  int port = 0;
};
AdminAddress ParseAdminAddress(std::string_view value);

// CloseSlotConnections()
//
// After the slot's handler thread has ended: closes every socket still in its socket_set (a failed
// close writes message 1112), returns its connections to their pool and leaves the slot empty.
void CloseSlotConnections(HandlerSlot& slot);

}  // namespace vellod
