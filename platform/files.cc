/*
 * Thin wrappers over POSIX file calls that return a SysResult of value and errno. Whole-file reads
 * and writes open, loop over partial reads or writes and retry EINTR; status calls copy stat
 * fields into FileStatus through one helper; descriptors are held in UniqueFd so each early return
 * closes them.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace vellod {
namespace {

// write may take fewer bytes than asked, so this loops until all are written, retrying EINTR; a
// 10-byte write taking 6 then 4 returns 10.
SysResult WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {-1, errno};
    }
    done += static_cast<size_t>(n);
  }
  return {static_cast<long>(done), 0};
}

}  // namespace

SysResult ReadWholeFile(const std::string& path, std::string& out) {
  out.clear();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    return {-1, errno};
  }
  struct stat st {};
  // A failed fstat is not reported; st stays zeroed, so no space is reserved and the read loop
  // decides.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return {-1, EISDIR};
  }
  // The size is only a hint; the loop reads to the end of the file even if it has grown meanwhile.
  if (st.st_size > 0) {
    out.reserve(static_cast<size_t>(st.st_size));
  }
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      int error = errno;
      // On a failed read the partial text is dropped, so `out` is empty whenever an errno comes
      // back.
      out.clear();
      return {-1, error};
    }
    out.append(chunk, static_cast<size_t>(n));
  }
  return {static_cast<long>(out.size()), 0};
}

SysResult AppendToFile(const std::string& path, std::string_view bytes, bool create) {
  int flags = O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0);
  // The mode matters only when O_CREAT is set and the file is new.
  UniqueFd fd(::open(path.c_str(), flags, 0644));
  if (!fd) {
    return {-1, errno};
  }
  return WriteAll(fd.get(), bytes);
}

SysResult WriteWholeFile(const std::string& path, std::string_view bytes) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) {
    return {-1, errno};
  }
  return WriteAll(fd.get(), bytes);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

void FillStatus(const struct stat& st, FileStatus& status) {
  status.serial = static_cast<uint64_t>(st.st_ino);
  status.size = static_cast<int64_t>(st.st_size);
  status.modified = static_cast<int64_t>(st.st_mtime);
  status.is_directory = S_ISDIR(st.st_mode);
  status.is_regular = S_ISREG(st.st_mode);
}

}  // namespace

SysResult OpenForReading(const char* path, UniqueFd& fd) {
  // O_NONBLOCK lets a FIFO open return without a writer; regular files ignore it.
  fd.Reset(::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    return {-1, errno};
  }
  return {0, 0};
}

SysResult StatusOfFd(int fd, FileStatus& status) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    return {-1, errno};
  }
  FillStatus(st, status);
  return {0, 0};
}

SysResult StatusOfPath(const char* path, FileStatus& status) {
  struct stat st {};
  if (::stat(path, &st) != 0) {
    return {-1, errno};
  }
  FillStatus(st, status);
  return {0, 0};
}

SysResult ReadAt(int fd, char* destination, size_t count, int64_t offset) {
  for (;;) {
    // pread takes the offset explicitly and leaves the descriptor's own file position unchanged.
    ssize_t n = ::pread(fd, destination, count, static_cast<off_t>(offset));
    if (n >= 0) {
      return {static_cast<long>(n), 0};
    }
    if (errno != EINTR) {
      return {-1, errno};
    }
  }
}

SysResult ReadFully(int fd, char* destination, size_t count) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, destination + done, count - done);
    // A zero read means end of file, so fewer than `count` bytes come back without an error.
    if (n == 0) {
      break;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return {-1, errno};
    }
    done += static_cast<size_t>(n);
  }
  return {static_cast<long>(done), 0};
}

SysResult DuplicateFd(int fd, UniqueFd& copy) {
  // F_DUPFD_CLOEXEC takes the lowest free descriptor and sets close-on-exec in the same call; the
  // duplicate shares the open file description, offset included, with `fd`.
  const int duplicate = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (duplicate < 0) {
    return {-1, errno};
  }
  copy.Reset(duplicate);
  return {0, 0};
}

}  // namespace vellod
