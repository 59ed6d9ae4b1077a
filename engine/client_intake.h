#pragma once

#include <time.h>

#include <atomic>
#include <mutex>

#include "engine/handler_slot.h"
#include "http/client_counts.h"
#include "http/listen_table.h"
#include "platform/unique_fd.h"

namespace vellod {

struct HttpService;

// Clients one handler takes from a listening socket per readiness report.
inline constexpr int kIntakeBatch = 16;

// IntakeSocket
//
// One HTTP listening socket, as the handlers watch it: the readiness set reports it to one waiting
// handler at a time, which accepts its clients itself.
struct IntakeSocket {
  int socket = -1;
  const ListenEntry* entry = nullptr;
};

// ClientIntake
//
// What every handler of one start needs to take its clients from the listening sockets itself:
// the sockets, the shared connection records and client counts, the service's counters and
// limits, and how many handlers are full (they watch the sockets no more; when all are, the
// listener asks them to make room).
struct ClientIntake {
  HttpService* service = nullptr;
  ConnectionPool* pool = nullptr;
  ClientCounts* clients = nullptr;
  int count = 0;
  IntakeSocket sockets[kMaxListenEntries];
  std::atomic<int> full_handlers{0};
  std::atomic<time_t> limit_reported{0};  // when message 1121 was last written
  std::mutex choose_lock;  // one handler at a time chooses where a client goes

  // Whether a readiness tag is one of the sockets'.
  const IntakeSocket* SocketOf(const void* tag) const {
    const auto* socket = static_cast<const IntakeSocket*>(tag);
    return socket >= sockets && socket < sockets + count ? socket : nullptr;
  }
};

// NewConnection()
//
// The record of a client accepted on `entry`, counted for its address and numbered; null when the
// address already holds its most connections (message 1121, at most once a second), which closes
// the client's socket.
PooledConnection NewConnection(ClientIntake& intake, UniqueFd client, uint32_t peer,
                               const ListenEntry& entry);

// IntakeStep
enum class IntakeStep { kTaken, kFull, kStopping };

// TakeClients()
//
// On the handler's own thread: accepts the clients waiting on `socket` (at most kIntakeBatch),
// until none waits or the slot holds kHandlerHoldCount connections (kFull). A client stays with
// `slot` while the slot is the least loaded handler, and goes to the least loaded one otherwise
// (rotating among equals), so that connections that stay spread over the handlers.
// The records of the clients that stayed are left in `kept` (at most kIntakeBatch; the slot owns
// them), so that their first bytes are read at once.
IntakeStep TakeClients(HandlerSlot& slot, ClientIntake& intake, const IntakeSocket& socket,
                       ClientConnection** kept, int& kept_count);

}  // namespace vellod
