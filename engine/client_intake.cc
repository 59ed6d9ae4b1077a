/*
 * Lets handler threads accept their own clients. TakeClients() accepts a batch from one listening
 * socket. NewConnection() turns each accepted socket into a counted, numbered record from the
 * shared pool. ChooseFor() then decides whether the accepting handler keeps the client or passes
 * it, through HandOver(), to a less loaded handler. ChooseFor() raises the counts in the service's
 * HandlerLoad under choose_lock, and TakeClients() overwrites the accepting handler's count with
 * its real one after each batch.
 */
#include "engine/client_intake.h"

#include <cerrno>
#include <ctime>
#include <utility>

#include "base/host_address.h"
#include "base/message_log.h"
#include "base/run_state.h"
#include "engine/http_service.h"
#include "platform/socket.h"

namespace vellod {

PooledConnection NewConnection(ClientIntake& intake, UniqueFd client, uint32_t peer,
                               const ListenEntry& entry) {
  HttpService& service = *intake.service;
  ClientTicket ticket;
  // A limit of 0 or a zero peer address skips per-address counting, and the ticket stays
  // uncounted.
  if (service.conn_per_client > 0 && peer != 0) {
    ticket = intake.clients->Take(peer, service.conn_per_client);
    if (!ticket.counted()) {
      const time_t now = std::time(nullptr);
      // exchange() stores this second and returns the second stored before, so of several refusals
      // within one second only the first logs.
      if (intake.limit_reported.exchange(now) != now) {
        LogMessage(kMsgClientConnections, DottedAddress(peer), service.conn_per_client);
      }
      // The deleter only fixes the type; `client` leaves scope here, which closes the refused
      // socket.
      return PooledConnection(nullptr, ConnectionReturn{intake.pool});
    }
  }
  PooledConnection connection = intake.pool->Take();
  connection->ticket = std::move(ticket);
  connection->port = entry.port;
  connection->protocol = entry.protocol;
  connection->listen_entry = &entry;
  connection->peer_address = peer;
  connection->session_value = -1;
  connection->socket = std::move(client);
  connection->number =
      service.connection_count != nullptr ? service.connection_count->fetch_add(1) + 1 : 0;
  return connection;
}

namespace {

// The handler a new client of handler `me` goes to: `me` while every other holds more
// connections, otherwise the least loaded, rotating among equals, as the listener chose (so which
// handler took the client does not change where it goes). Counts the client in the chosen
// handler's load.
int ChooseFor(ClientIntake& intake, int me) {
  HandlerLoad& load = intake.service->handler_load;
  std::lock_guard<std::mutex> hold(intake.choose_lock);
  const int mine = load.bytes[me].load(std::memory_order_relaxed);
  bool least = true;
  for (int i = 0; i < load.handler_count && least; ++i) {
    // The loop stops at the first other handler holding as many or fewer. With counts {3, 5, 3}
    // and me 0, handler 2 ties, so ChooseHandler() picks instead.
    least = i == me || load.bytes[i].load(std::memory_order_relaxed) > mine;
  }
  if (least) {
    load.bytes[me].fetch_add(1, std::memory_order_relaxed);
    return me;
  }
  // wait is false, so no sleep happens while choose_lock is held; ChooseHandler() raises the
  // chosen byte itself.
  return load.ChooseHandler(*intake.service->run_state, nullptr, false);
}

}  // namespace

IntakeStep TakeClients(HandlerSlot& slot, ClientIntake& intake, const IntakeSocket& socket,
                       ClientConnection** kept, int& kept_count) {
  HttpService& service = *intake.service;
  const int me = slot.context.index;
  kept_count = 0;
  IntakeStep step = IntakeStep::kTaken;
  for (int taken = 0; taken < kIntakeBatch; ++taken) {
    {
      std::lock_guard<std::recursive_mutex> hold(slot.lock);
      // Checked every round, because the handovers below and closes on this thread change the
      // count.
      if (slot.connections >= kHandlerHoldCount) {
        step = IntakeStep::kFull;
        break;
      }
    }
    if (service.run_state != nullptr && service.run_state->load() != kRunning) {
      step = IntakeStep::kStopping;
      break;
    }
    UniqueFd client;
    uint32_t peer = 0;
    SysResult accepted = AcceptConnection(socket.socket, client, peer);
    if (!accepted.ok()) {
      // An empty queue or a client that left before accept ends the batch without a message.
      if (!IsWouldBlock(accepted.error) && accepted.error != ECONNABORTED) {
        LogSystemError(accepted.error);  // no descriptors left, say: the next report tries again
      }
      break;
    }
    PooledConnection connection = NewConnection(intake, std::move(client), peer, *socket.entry);
    if (connection == nullptr) {
      continue;
    }
    const int chosen = ChooseFor(intake, me);
    // An out-of-range choice, such as -1 with no handlers, keeps the client here.
    if (chosen == me || chosen < 0 || chosen >= static_cast<int>(service.handlers.size())) {
      // Taken before the move, because HandOver() consumes the pointer; at most kIntakeBatch
      // records fit in `kept`.
      ClientConnection* record = connection.get();
      if (HandOver(slot, std::move(connection))) {
        kept[kept_count++] = record;
      }
    } else {
      // A handler that is already full turns the client away itself.
      (void)HandOver(*service.handlers[chosen], std::move(connection));
    }
  }
  int connections = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(slot.lock);
    connections = slot.connections;
  }
  if (slot.load != nullptr) {
    slot.load->Report(me, connections);
  }
  if (connections >= kHandlerHoldCount) {
    step = IntakeStep::kFull;
  }
  return step;
}

}  // namespace vellod
