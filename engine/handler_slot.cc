#include "engine/handler_slot.h"

#include <ctime>
#include <new>

#include "platform/socket.h"

namespace vellod {

ConnectionPool::ConnectionPool(int initial_count, int growth)
    : pool_(initial_count, growth, static_cast<int>(sizeof(ClientConnection))) {}

ClientConnection* ConnectionPool::Take() {
  std::lock_guard<std::mutex> hold(lock_);
  return new (pool_.Take()) ClientConnection{};
}

void ConnectionPool::Give(ClientConnection* connection) {
  std::lock_guard<std::mutex> hold(lock_);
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
  sockets[count - 1] = first;
}

void WakeUp(HandlerSlot& slot) { slot.readiness.Wake(); }

bool HandOver(HandlerSlot& slot, ClientConnection* connection) {
  if (connection->accept_time == 0) {
    connection->accept_time = std::time(nullptr);
  }
  {
    std::lock_guard<std::recursive_mutex> hold(slot.lock);
    if (slot.socket_set.Add(connection->socket)) {
      (void)slot.readiness.Add(connection->socket, connection);
      connection->next = slot.connection_list;
      slot.connection_list = connection;
      ++slot.connections;
      return true;
    }
  }
  // A full handler cannot poll one more socket: the client is turned away.
  CloseSocket(connection->socket);
  if (slot.connection_pool != nullptr) {
    slot.connection_pool->Give(connection);
  }
  return false;
}

int TakeOut(HandlerSlot& slot, ClientConnection& connection) {
  std::lock_guard<std::recursive_mutex> hold(slot.lock);
  if (slot.socket_set.Remove(connection.socket)) {
    (void)slot.readiness.Remove(connection.socket);
    --slot.connections;
  }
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
