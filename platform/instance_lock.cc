/*
 * Takes an exclusive, non-blocking flock on a lock file and hands the descriptor to the caller
 * only once the lock is held.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace vellod {

SysResult LockInstance(const std::string& path, UniqueFd& lock) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!fd) {
    return {-1, errno};
  }
  int result;
  // Only an interruption retries. EWOULDBLOCK or any other error ends the loop, and `fd` closes
  // the file on return.
  do {
    result = ::flock(fd.get(), LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    return {-1, errno};
  }
  // `lock` is assigned only here, so on each failure path above it keeps whatever it held before.
  lock = std::move(fd);
  return {0, 0};
}

}  // namespace vellod
