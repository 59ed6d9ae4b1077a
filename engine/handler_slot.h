#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "base/block_pool.h"
#include "engine/handler_pool.h"
#include "http/client_connection.h"
#include "platform/readiness_set.h"
#include "platform/unique_fd.h"
#include "response/handler_context.h"

namespace vellod {

struct ServerConfig;

// Sockets one handler multiplexes; the listener holds new clients while every handler has
// kHandlerHoldCount. The kernel's readiness set makes a handler's wait cost the same however many
// of its sockets are idle, so one handler holds many: with 64, a server needed 160 handler threads
// (and their receive buffers) for 10,000 kept-alive clients.
inline constexpr int kMaxSocketsPerHandler = 1024;
inline constexpr int kHandlerHoldCount = kMaxSocketsPerHandler - 1;

class ConnectionPool;
class LoopWatch;
struct ClientIntake;

// ConnectionReturn
//
// The deleter of a pooled record: gives it back to its pool, which destroys it (closing its
// socket) and keeps its block.
struct ConnectionReturn {
  ConnectionPool* pool = nullptr;
  void operator()(ClientConnection* connection) const;
};
using PooledConnection = std::unique_ptr<ClientConnection, ConnectionReturn>;

// ConnectionPool
//
// ClientConnection records from a BlockPool, serialised by a lock of its own: the listener takes
// records and every handler of the pool gives them back.
class ConnectionPool {
 public:
  ConnectionPool(int initial_count, int growth);

  // Take() returns a fresh record (every field at its default) that goes back to this pool when
  // its owner lets go of it.
  PooledConnection Take();
  // Give() destroys the record (closing its socket) and returns its block.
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
  std::thread::id thread_id;
  int buffer_size = 0;             // kReceiveBufferSize once the thread runs
  char* receive_buffer = nullptr;  // owned by the handler thread
  std::recursive_mutex lock;       // the slot lock: guards the three fields below
  int connections = 0;             // guarded by lock
  SocketSet socket_set;            // guarded by lock
  ReadinessSet readiness;  // the same sockets, tagged with their records, as the handler waits
  ClientConnection* connection_list = nullptr;  // guarded by lock; newest first
  uint8_t admin = 0;                            // 1 for the administration slot
  ConnectionPool* connection_pool = nullptr;
  // The configuration this handler serves, held for the handler's whole life.
  std::shared_ptr<const ServerConfig> config;
  // The stop signal (0 running, 1 restart, 2 shutdown) and the counters of the service.
  const std::atomic<int>* run_state = nullptr;
  std::atomic<int>* receive_count = nullptr;  // null: not counted
  HandlerLoad* load = nullptr;                // null: the listener does not balance this slot
  // Moves the handler's loop to another thread when a call it runs itself takes long; null: the
  // handler runs no calls itself.
  LoopWatch* watch = nullptr;
  // The listening sockets the handler takes its clients from itself; null: the listener hands
  // them over.
  ClientIntake* intake = nullptr;
  // Some connection's output waits for the bandwidth budget: the clock wakes the handler when it
  // refills the budget. Set by the handler, read by the clock thread.
  std::atomic<bool> budget_waiting{false};
  // Every handler is full and a client waits: the handler closes the connection it holds idle the
  // longest (on the administration slot: the longest silent or idle one that has not signed in).
  // Set by the listener, which then wakes the handler.
  std::atomic<bool> room_wanted{false};
  // What the replies of this handler use: its number, counters, the cache, the error table...
  HandlerContext context;
};

// HandOver()
//
// Gives `connection` to the slot under its lock: appends its socket to socket_set and to the
// readiness set (whose wait the client's first bytes end), pushes it onto connection_list and
// counts it; the slot owns the record from then on, until its handler closes it. Stamps
// accept_time with the current time when it is still 0. Returns false when the slot already
// serves kMaxSocketsPerHandler sockets or the readiness set refuses the socket: then the record
// goes back to its pool and its socket is closed.
bool HandOver(HandlerSlot& slot, PooledConnection connection);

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
