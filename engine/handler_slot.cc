/*
 * Keeps the per-handler bookkeeping. ConnectionPool builds records in BlockPool blocks under its
 * own lock and destroys them on return. SocketSet is the ordered list of sockets a handler polls.
 * HandOver() and TakeOut() change a slot's socket set, readiness set, connection list and count
 * together under the slot lock, so the four stay in step.
 */
#include "engine/handler_slot.h"

#include <ctime>
#include <new>

#include "platform/socket.h"

namespace vellod {

ConnectionPool::ConnectionPool(int initial_count, int growth)
    : pool_(initial_count, growth, static_cast<int>(sizeof(ClientConnection))) {}

void ConnectionReturn::operator()(ClientConnection* connection) const {
  if (pool != nullptr) {
    pool->Give(connection);
  }
}

PooledConnection ConnectionPool::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  // The record is constructed in place in a raw block; its deleter sends it back to Give() on this
  // pool.
  return PooledConnection(new (pool_.Take()) ClientConnection{}, ConnectionReturn{this});
}

void ConnectionPool::Give(ClientConnection* connection) {
  std::lock_guard<std::mutex> hold(lock_);
  // An explicit destructor call, since the block was built with placement new; it runs before the
  // block returns.
  connection->~ClientConnection();
  pool_.Give(connection);
}

int ConnectionPool::in_use() const {
  std::lock_guard<std::mutex> hold(lock_);
  return pool_.in_use();
}

bool SocketSet::Add(int socket) {
  if (count >= kMaxSocketsPerHandler) {
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (sockets[i] == socket) {
      return false;
    }
  }
  sockets[count++] = socket;
  return true;
}

bool SocketSet::Remove(int socket) {
  for (int i = 0; i < count; ++i) {
    if (sockets[i] == socket) {
      for (int j = i + 1; j < count; ++j) {
        sockets[j - 1] = sockets[j];
      }
      // Clears the slot freed at the tail.
      sockets[--count] = 0;
      return true;
    }
  }
  return false;
}

void SocketSet::RotateFirstToEnd() {
  if (count < 2) {
    return;
  }
  int first = sockets[0];
  for (int i = 1; i < count; ++i) {
    sockets[i - 1] = sockets[i];
  }
  // For example, {4, 7, 9} becomes {7, 9, 4}.
  sockets[count - 1] = first;
}

void WakeUp(HandlerSlot& slot) { slot.readiness.Wake(); }

bool HandOver(HandlerSlot& slot, PooledConnection connection) {
  if (connection->accept_time == 0) {
    connection->accept_time = std::time(nullptr);
  }
  const int socket = connection->socket.get();
  std::lock_guard<std::recursive_mutex> hold(slot.lock);
  // A full handler cannot poll one more socket: the client is turned away, as is one whose socket
  // the readiness set refuses (it would never be served).
  if (!slot.socket_set.Add(socket)) {
    return false;
  }
  if (!slot.readiness.Add(socket, connection.get()).ok()) {
    // Undoes the Add so the two sets agree. On a false return the parameter's deleter gives the
    // record back to its pool.
    slot.socket_set.Remove(socket);
    return false;
  }
  connection->next = slot.connection_list;
  // From here the list, not the unique_ptr, owns the record.
  slot.connection_list = connection.release();
  ++slot.connections;
  return true;
}

int TakeOut(HandlerSlot& slot, ClientConnection& connection) {
  std::lock_guard<std::recursive_mutex> hold(slot.lock);
  // The count drops only when the socket was present, so a second TakeOut() does not count it out
  // twice.
  if (slot.socket_set.Remove(connection.socket.get())) {
    (void)slot.readiness.Remove(connection.socket.get());
    --slot.connections;
  }
  // Walking the links lets the head and inner records unlink the same way.
  for (ClientConnection** link = &slot.connection_list; *link != nullptr; link = &(*link)->next) {
    if (*link == &connection) {
      *link = connection.next;
      connection.next = nullptr;
      break;
    }
  }
  return slot.connections;
}

}  // namespace vellod
