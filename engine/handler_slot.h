#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "http/request_framing.h"
#include "platform/readiness_set.h"
#include "platform/unique_fd.h"
#include "base/block_pool.h"

namespace vellod {

struct ServerConfig;
struct ListenEntry;
struct FileCache;

// The handler's receive buffer; the last kReplyReserve bytes are never filled by reception and
// stay free for the reply.
inline constexpr int kReceiveBufferSize = 64384;
inline constexpr int kReplyReserve = 2048;
// The most bytes one request occupies in the receive buffer (and in a connection's pending bytes).
inline constexpr int kRequestLimit = kReceiveBufferSize - kReplyReserve;
// Sockets one handler multiplexes; the listener holds new clients while every handler has
// kHandlerHoldCount. The kernel's readiness set makes a handler's wait cost the same however many
// of its sockets are idle, so one handler holds many: with 64, a server needed 160 handler threads
// (and their receive buffers) for 10,000 kept-alive clients.
inline constexpr int kMaxSocketsPerHandler = 1024;
inline constexpr int kHandlerHoldCount = kMaxSocketsPerHandler - 1;

// OutgoingFile
//
// The rest of a file reply that the socket could not take at once. The handler sends on whenever
// the socket has room, and serves the connection's next request only after the last byte, so a
// slow reader never holds the handler's other connections.
struct OutgoingFile {
  UniqueFd file;
  int64_t offset = 0;        // the next byte of the file to send
  int64_t left = 0;          // bytes still to send; 0: no reply under way
  time_t moved = 0;          // when bytes last left
  bool close_after = false;  // the connection closes after the last byte

  bool active() const { return left > 0; }
};

// ClientConnection
//
// One accepted socket, from the accept to the close. Lives in a ConnectionPool block; its list link
// and socket set entry are guarded by the owning slot's lock.
struct ClientConnection {
  int socket = -1;                    // closed by the handler that owns the connection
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
  OutgoingFile outgoing;       // a file reply still under way
};

// ConnectionPool
//
// ClientConnection records from a BlockPool, serialised by a lock of its own: the listener takes
// records and every handler of the pool gives them back.
class ConnectionPool {
 public:
  ConnectionPool(int initial_count, int growth);

  // Take() returns a fresh record (every field at its default).
  ClientConnection* Take();
  // Give() releases what the record owns and returns its block.
  void Give(ClientConnection* connection);

  int in_use() const;

 private:
  mutable std::mutex lock_;
  BlockPool pool_;  // guarded by lock_
};

// SocketSet
//
// The sockets a handler polls, in order; at most kMaxSocketsPerHandler, no duplicates.
struct SocketSet {
  int count = 0;
  int sockets[kMaxSocketsPerHandler] = {};

  bool Add(int socket);
  // Remove() drops `socket`; the later sockets move up. False when it was not there.
  bool Remove(int socket);
  // RotateFirstToEnd() moves the first socket behind the others.
  void RotateFirstToEnd();
};

// HandlerSlot
//
// One handler thread and what it serves. The HTTP slots belong to the service's handler table, the
// administration slot to the administration listener.
struct HandlerSlot {
  int index = 0;
  std::thread::id thread_id;
  int buffer_size = 0;                          // kReceiveBufferSize once the thread runs
  char* receive_buffer = nullptr;               // owned by the handler thread
  std::recursive_mutex lock;                    // the slot lock: guards the three fields below
  int connections = 0;                          // guarded by lock
  SocketSet socket_set;                         // guarded by lock
  ReadinessSet readiness;  // the same sockets, tagged with their records, as the handler waits
  ClientConnection* connection_list = nullptr;  // guarded by lock; newest first
  uint8_t admin = 0;                            // 1 for the administration slot
  ConnectionPool* connection_pool = nullptr;
  const ServerConfig* config = nullptr;  // the configuration this handler serves
  FileCache* file_cache = nullptr;       // the cache its static replies come from
  // Statistics, written by the handler thread (and the reply writer on it), read by others.
  std::atomic<int> requests{0};
  std::atomic<int> replies{0};
  std::atomic<uint64_t> bytes_received{0};
  std::atomic<uint64_t> bytes_sent{0};
};

// HandOver()
//
// Gives `connection` to the slot under its lock: appends its socket to socket_set and to the
// readiness set (whose wait the client's first bytes end), pushes it onto connection_list and
// counts it. Stamps
// accept_time with the current time when it is still 0. Returns false when the slot already
// serves kMaxSocketsPerHandler sockets: then the socket is closed and the record goes back to the
// slot's connection_pool (the caller must not use it any more).
bool HandOver(HandlerSlot& slot, ClientConnection* connection);

// WakeUp()
//
// Ends the wait of the slot's handler so that it looks at run_state. Safe to call when an earlier
// wake-up was not seen yet.
void WakeUp(HandlerSlot& slot);

// TakeOut()
//
// Under the slot lock: removes the connection's socket from socket_set, unlinks it from
// connection_list and counts it out. Returns the slot's connections afterwards. The socket stays
// open and the record stays with the caller.
int TakeOut(HandlerSlot& slot, ClientConnection& connection);

}  // namespace vellod
