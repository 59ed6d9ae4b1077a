/*
 * Tests ReadinessSet with socket pairs: tags come back for sockets with bytes or a closed peer,
 * readiness persists until the bytes are read, Remove stops reports, and wakes coalesce and end an
 * unbounded wait from another thread.
 */
#include "platform/readiness_set.h"

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace vellod {
namespace {

TEST(ReadinessSetTest, ReportsTheTagsOfSocketsWithBytesOrAClosedPeer) {
  ReadinessSet set;
  ASSERT_TRUE(set.valid());
  int a[2];
  int b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  UniqueFd a0(a[0]), a1(a[1]), b0(b[0]), b1(b[1]);
  int a_record = 0;
  int b_record = 0;
  ASSERT_TRUE(set.Add(a0.get(), &a_record).ok());
  ASSERT_TRUE(set.Add(b0.get(), &b_record).ok());
  // epoll_ctl refuses EPOLL_CTL_ADD for a descriptor already registered, so the second Add fails.
  EXPECT_FALSE(set.Add(b0.get(), &b_record).ok());  // once only

  void* ready[4];
  EXPECT_EQ(set.Wait(ready, 4, 0).value, 0);
  ASSERT_EQ(::write(a1.get(), "x", 1), 1);
  SysResult got = set.Wait(ready, 4, 1000);
  ASSERT_EQ(got.value, 1);
  EXPECT_EQ(ready[0], &a_record);
  // Level-triggered: still ready until read.
  EXPECT_EQ(set.Wait(ready, 4, 0).value, 1);

  ASSERT_TRUE(set.Remove(a0.get()).ok());
  EXPECT_EQ(set.Wait(ready, 4, 0).value, 0);
  b1.Reset();  // the peer closes
  // Add asked for EPOLLRDHUP, so b0 becomes ready when its peer closes even though no bytes came.
  got = set.Wait(ready, 4, 1000);
  ASSERT_EQ(got.value, 1);
  EXPECT_EQ(ready[0], &b_record);
}

TEST(ReadinessSetTest, WakeEndsAWaitOnceAndIsNoSocket) {
  ReadinessSet set;
  ASSERT_TRUE(set.valid());
  void* ready[4];
  bool woken = true;
  EXPECT_EQ(set.Wait(ready, 4, 0, &woken).value, 0);
  EXPECT_FALSE(woken);

  // Wakes given before the wait count once.
  set.Wake();
  // Two wakes add 2 to the counter, and one read in the next wait drains it, so the wait after
  // that sees no wake.
  set.Wake();
  EXPECT_EQ(set.Wait(ready, 4, 0, &woken).value, 0);
  EXPECT_TRUE(woken);
  EXPECT_EQ(set.Wait(ready, 4, 0, &woken).value, 0);
  EXPECT_FALSE(woken);

  // A wake from another thread ends a wait without limit.
  std::thread waker([&set] { set.Wake(); });
  // Whether the thread wakes before or after this wait starts, the counter stays nonzero until
  // read, so the wait ends either way.
  EXPECT_EQ(set.Wait(ready, 4, -1, &woken).value, 0);
  EXPECT_TRUE(woken);
  waker.join();
}

}  // namespace
}  // namespace vellod
