#include "engine/handler_slot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>
#include <vector>

namespace vellod {
namespace {

std::vector<int> Sockets(const SocketSet& set) {
  return std::vector<int>(set.sockets, set.sockets + set.count);
}

TEST(SocketSetTest, AddRemoveRotate) {
  SocketSet set;
  EXPECT_TRUE(set.Add(5));
  EXPECT_TRUE(set.Add(7));
  EXPECT_FALSE(set.Add(5));  // no duplicates
  EXPECT_TRUE(set.Add(9));
  set.RotateFirstToEnd();
  EXPECT_EQ(Sockets(set), (std::vector<int>{7, 9, 5}));
  EXPECT_TRUE(set.Remove(9));
  EXPECT_FALSE(set.Remove(9));
  EXPECT_EQ(Sockets(set), (std::vector<int>{7, 5}));
  EXPECT_TRUE(set.Remove(7));
  EXPECT_TRUE(set.Remove(5));
  EXPECT_EQ(set.count, 0);
  set.RotateFirstToEnd();  // nothing to move
  EXPECT_EQ(set.count, 0);

  for (int i = 0; i < kMaxSocketsPerHandler; ++i) {
    ASSERT_TRUE(set.Add(100 + i));
  }
  EXPECT_FALSE(set.Add(1000));
  EXPECT_EQ(set.count, kMaxSocketsPerHandler);
}

// A descriptor that the slot may close: one end of a socket pair whose other end is closed here.
int SpareSocket() {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
  ::close(ends[1]);
  return ends[0];
}

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(HandOverTest, CountsTagsAndTakesOut) {
  ConnectionPool pool(4, 4);
  HandlerSlot slot;
  slot.connection_pool = &pool;

  PooledConnection taken = pool.Take();
  ClientConnection* first = taken.get();
  first->socket.Reset(SpareSocket());
  time_t before = std::time(nullptr);
  ASSERT_TRUE(HandOver(slot, std::move(taken)));
  EXPECT_GE(first->accept_time, before);
  EXPECT_EQ(slot.connections, 1);
  // The handler's wait reports the connection's record (its peer has closed: ready at once).
  void* ready[2];
  ASSERT_EQ(slot.readiness.Wait(ready, 2, 0).value, 1);
  EXPECT_EQ(ready[0], first);

  taken = pool.Take();
  ClientConnection* second = taken.get();
  second->socket.Reset(SpareSocket());
  second->accept_time = 42;  // a listener's own stamp stays
  ASSERT_TRUE(HandOver(slot, std::move(taken)));
  EXPECT_EQ(second->accept_time, 42);
  EXPECT_EQ(slot.connections, 2);
  EXPECT_EQ(slot.connection_list, second);  // newest first
  EXPECT_EQ(second->next, first);

  EXPECT_EQ(TakeOut(slot, *first), 1);
  EXPECT_EQ(Sockets(slot.socket_set), std::vector<int>{second->socket.get()});
  EXPECT_EQ(slot.connection_list, second);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(TakeOut(slot, *second), 0);
  EXPECT_EQ(slot.connection_list, nullptr);
  const int first_socket = first->socket.get();
  pool.Give(first);
  pool.Give(second);
  EXPECT_FALSE(IsOpen(first_socket));  // the record's socket goes with it
  EXPECT_EQ(pool.in_use(), 0);
}

// A wake-up that nobody saw yet ends one wait, not two.
TEST(HandOverTest, WakeUpEndsOneWait) {
  HandlerSlot slot;
  WakeUp(slot);
  WakeUp(slot);
  void* ready[1];
  bool woken = false;
  EXPECT_EQ(slot.readiness.Wait(ready, 1, 0, &woken).value, 0);
  EXPECT_TRUE(woken);
  EXPECT_EQ(slot.readiness.Wait(ready, 1, 0, &woken).value, 0);
  EXPECT_FALSE(woken);
}

TEST(HandOverTest, FullSlotTurnsTheClientAway) {
  ConnectionPool pool(kMaxSocketsPerHandler + 1, 8);
  HandlerSlot slot;
  slot.connection_pool = &pool;
  std::vector<ClientConnection*> taken;
  for (int i = 0; i < kMaxSocketsPerHandler; ++i) {
    PooledConnection c = pool.Take();
    c->socket.Reset(SpareSocket());
    taken.push_back(c.get());
    ASSERT_TRUE(HandOver(slot, std::move(c)));
  }
  PooledConnection extra = pool.Take();
  int extra_socket = SpareSocket();
  extra->socket.Reset(extra_socket);
  EXPECT_FALSE(HandOver(slot, std::move(extra)));
  EXPECT_FALSE(IsOpen(extra_socket));
  EXPECT_EQ(pool.in_use(), kMaxSocketsPerHandler);
  EXPECT_EQ(slot.connections, kMaxSocketsPerHandler);
  for (ClientConnection* c : taken) {
    TakeOut(slot, *c);
    pool.Give(c);
  }
  EXPECT_EQ(slot.connections, 0);
}

// A socket the readiness set refuses is never left unwatched: the client is turned away.
TEST(HandOverTest, ASocketTheReadinessSetRefusesIsClosed) {
  ConnectionPool pool(2, 2);
  HandlerSlot slot;
  slot.connection_pool = &pool;
  PooledConnection connection = pool.Take();
  int file = ::memfd_create("not-a-socket", MFD_CLOEXEC);  // epoll takes no regular file
  ASSERT_GE(file, 0);
  connection->socket.Reset(file);
  EXPECT_FALSE(HandOver(slot, std::move(connection)));
  EXPECT_FALSE(IsOpen(file));
  EXPECT_EQ(slot.connections, 0);
  EXPECT_EQ(slot.socket_set.count, 0);
  EXPECT_EQ(pool.in_use(), 0);
}

}  // namespace
}  // namespace vellod
