#pragma once

#include <string>

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

namespace vellod {

// LockInstance()
//
// Opens the file at `path` (created with mode 0644 when missing, close-on-exec) and takes an
// exclusive, non-blocking flock on it. On success `lock` owns the descriptor and the lock lasts as
// long as it does; every other opener, in this process or another, fails until then. On failure
// `lock` stays empty and the SysResult carries the errno of the open or of the lock (EWOULDBLOCK
// when someone else holds it).
SysResult LockInstance(const std::string& path, UniqueFd& lock);

}  // namespace vellod
