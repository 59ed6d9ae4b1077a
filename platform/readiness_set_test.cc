#include "platform/readiness_set.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vellod {
namespace {

TEST(ReadinessSetTest, ReportsSocketsWithBytesOrAClosedPeer) {
  ReadinessSet set;
  ASSERT_TRUE(set.valid());
  int a[2];
  int b[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, a), 0);
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, b), 0);
  UniqueFd a0(a[0]), a1(a[1]), b0(b[0]), b1(b[1]);
  ASSERT_TRUE(set.Add(a0.get()).ok());
  ASSERT_TRUE(set.Add(b0.get()).ok());
  EXPECT_FALSE(set.Add(b0.get()).ok());  // once only

  int ready[4];
  EXPECT_EQ(set.Wait(ready, 4, 0).value, 0);
  ASSERT_EQ(::write(a1.get(), "x", 1), 1);
  SysResult got = set.Wait(ready, 4, 1000);
  ASSERT_EQ(got.value, 1);
  EXPECT_EQ(ready[0], a0.get());
  // Level-triggered: still ready until read.
  EXPECT_EQ(set.Wait(ready, 4, 0).value, 1);

  ASSERT_TRUE(set.Remove(a0.get()).ok());
  EXPECT_EQ(set.Wait(ready, 4, 0).value, 0);
  b1.Reset();  // the peer closes
  got = set.Wait(ready, 4, 1000);
  ASSERT_EQ(got.value, 1);
  EXPECT_EQ(ready[0], b0.get());
}

}  // namespace
}  // namespace vellod
