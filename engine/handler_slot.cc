#include "engine/handler_slot.h"

#include <new>

namespace vellod {

// Placeholders until the handler side lands.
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

bool SocketSet::Add(int) { return false; }
bool SocketSet::Remove(int) { return false; }
void SocketSet::RotateFirstToEnd() {}
void HandOver(HandlerSlot&, ClientConnection*) {}

}  // namespace vellod
