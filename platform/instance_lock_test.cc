#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

TEST(InstanceLockTest, SecondHolderFailsUntilTheFirstLetsGo) {
  TempDir dir;
  std::string path = dir.path() + "/instance.lock";
  UniqueFd first;
  ASSERT_TRUE(LockInstance(path, first).ok());
  ASSERT_TRUE(first.valid());

  // Another open of the same file, as a second process would make it.
  UniqueFd second;
  SysResult refused = LockInstance(path, second);
  EXPECT_EQ(refused.error, EWOULDBLOCK);
  EXPECT_FALSE(second.valid());

  // Another process that opens the file finds it held as well.
  pid_t child = ::fork();
  if (child == 0) {
    UniqueFd theirs;
    ::_exit(LockInstance(path, theirs).error == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  first.Reset();
  EXPECT_TRUE(LockInstance(path, second).ok());
}

TEST(InstanceLockTest, UnwritableDirectoryReportsTheOpenError) {
  UniqueFd lock;
  SysResult failed = LockInstance("/nonexistent-vellod-dir/instance.lock", lock);
  EXPECT_EQ(failed.error, ENOENT);
  EXPECT_FALSE(lock.valid());
}

}  // namespace
}  // namespace vellod
