#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

namespace vellod {

// ReadWholeFile()
//
// Replaces `out` with every byte of the file at `path`, read without any translation. Returns the
// byte count as `value`, or the errno of the failed open or read (then `out` is empty).
SysResult ReadWholeFile(const std::string& path, std::string& out);

// AppendToFile()
//
// Appends `bytes` with one write to the file at `path`, opened for appending; when `create` is true
// a missing file is created (mode 0644). Concurrent appenders never split each other's write.
SysResult AppendToFile(const std::string& path, std::string_view bytes, bool create);

// WriteWholeFile()
//
// Creates the file at `path` or empties it, then writes `bytes`. An empty `bytes` leaves an empty
// file.
SysResult WriteWholeFile(const std::string& path, std::string_view bytes);

// IsDirectory() / IsRegularFile()
//
// Whether `path` names an existing directory (or regular file), following symbolic links. Neither
// ever changes the current directory.
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);

// FileStatus
//
// What the server needs of a file's status. Sizes and times are 64-bit.
struct FileStatus {
  uint64_t serial = 0;   // the inode number
  int64_t size = 0;      // bytes
  int64_t modified = 0;  // modification time, seconds since the epoch
  bool is_directory = false;
  bool is_regular = false;
};

// OpenForReading()
//
// Opens the file at `path` (zero-terminated) read-only into `fd`. The open never blocks on a FIFO
// or device; callers check the status before reading. Returns 0 or the errno of the open.
SysResult OpenForReading(const char* path, UniqueFd& fd);

// StatusOfFd() / StatusOfPath()
//
// Fills `status` from fstat of `fd` or stat of `path` (following symbolic links). Returns 0 or
// the errno of the call.
SysResult StatusOfFd(int fd, FileStatus& status);

// DuplicateFd()
//
// A second descriptor of the open file `fd` (close-on-exec) in `copy`, for a second reader that
// keeps its own offset use (sendfile and pread take theirs explicitly).
SysResult DuplicateFd(int fd, UniqueFd& copy);
SysResult StatusOfPath(const char* path, FileStatus& status);

// ReadFully()
//
// Reads up to `count` bytes from `fd`'s current position into `destination`, retrying short reads
// and EINTR, and stops early only at the end of the file. Returns the byte count, or the errno of
// a failed read.
SysResult ReadFully(int fd, char* destination, size_t count);

// ReadAt()
//
// One read of up to `count` bytes of `fd` at `offset` (the file position stays), retrying EINTR.
// Returns the byte count (0 at the end of the file), or the errno of a failed read.
SysResult ReadAt(int fd, char* destination, size_t count, int64_t offset);

}  // namespace vellod
