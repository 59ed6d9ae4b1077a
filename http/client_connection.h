#pragma once

#include <time.h>

#include <cstdint>
#include <memory>

#include "http/client_counts.h"
#include "http/output_queue.h"
#include "http/parked_request.h"
#include "http/request_framing.h"
#include "platform/unique_fd.h"

namespace vellod {

struct ListenEntry;

// The handler's receive buffer; the last kReplyReserve bytes are never filled by reception and
// stay free for the reply.
inline constexpr int kReceiveBufferSize = 64384;
inline constexpr int kReplyReserve = 2048;
// The most bytes one request occupies in the receive buffer (and in a connection's pending bytes).
inline constexpr int kRequestLimit = kReceiveBufferSize - kReplyReserve;

// ClientConnection
//
// One accepted socket, from the accept to the close. Lives in a ConnectionPool block; its list link
// and socket set entry are guarded by the owning slot's lock.
struct ClientConnection {
  UniqueFd socket;                    // closed when the record goes back to its pool
  uint16_t port = 0;                  // the listening port it came in on
  uint8_t protocol = 0;               // copied from its ListenEntry (0 on the administration port)
  std::unique_ptr<char[]> peer_name;  // the client's host name once looked up
  uint32_t peer_address = 0;          // IPv4, network order
  int number = 0;                     // connection_count after it was counted
  time_t last_time = 0;               // request_time of its latest request
  int session_id = 0;                 // 0: none
  int session_value = -1;             // -1: none
  int session_key = 0;
  const ListenEntry* listen_entry = nullptr;  // none on the administration port
  ClientConnection* next = nullptr;           // guarded by the slot lock
  // Bytes of this connection that are not yet a complete request: an unfinished request waits
  // here while its handler serves the other sockets, and bytes behind a complete request (a
  // pipelined next request) wait here for their turn. Allocated only when needed.
  std::unique_ptr<char[]> pending;
  int pending_length = 0;
  time_t pending_since = 0;  // when the unfinished request began; 0 when nothing waits
  // The handler's own, beside `pending`:
  time_t accept_time = 0;      // when the connection was handed over; ages it before a request
  bool pending_ready = false;  // `pending` holds bytes to work on without waiting for the socket
  RequestFrame frame;          // how far the request in `pending` is framed
  // What the socket has not taken yet of the replies; while it is not empty the connection's
  // next request waits.
  OutputQueue output;
  bool waiting_budget = false;  // the output waits for the next second's bandwidth budget
  // A request that waits for something else than room on the socket (the rest of its body); the
  // connection reads no further request meanwhile.
  std::unique_ptr<ParkedRequest> parked;
  uint8_t watching = 0;  // what the readiness set reports: 0 bytes, 1 room, 2 nothing
  // A request of this connection signed in as an administrator: when the administration port runs
  // short of room, the connections that did not are closed first.
  bool signed_in = false;
  // The connection counted for its client address (empty: not counted); it counts out when the
  // record goes back to its pool.
  ClientTicket ticket;
};

}  // namespace vellod
