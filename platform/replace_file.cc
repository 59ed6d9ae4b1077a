/*
 * Replaces a file's content by writing a hidden temporary file beside it, flushing it, renaming it
 * over the target and then flushing the directory. WriteAllBytes loops over partial writes,
 * TemporaryNameFor builds the mkostemp template in the target's directory, and DirectoryOf names
 * the directory to flush.
 */
#include "platform/replace_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/unique_fd.h"

namespace vellod {
namespace {

SysResult WriteAllBytes(int fd, std::string_view bytes) {
  size_t done = 0;
  // write may take fewer bytes than asked, so each pass resumes at `done` until every byte is
  // written.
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

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  // "a/b" gives "a", "/x" gives "/", and a bare name lives in ".".
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The name the new content is written under before it takes the file's place.
std::string TemporaryNameFor(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string head = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // "dir/state" gives "dir/.state.XXXXXX"; mkostemp replaces the six X's, keeping the file in the
  // target's directory so that rename stays on one file system.
  return head + "." + name + ".XXXXXX";
}

}  // namespace

SysResult ReplaceFileAtomically(const std::string& path, std::string_view bytes) {
  std::string temporary = TemporaryNameFor(path);
  UniqueFd fd(::mkostemp(temporary.data(), O_CLOEXEC));
  if (!fd) {
    return {-1, errno};
  }
  struct stat old {};
  // The mask keeps the permission, setuid, setgid and sticky bits and drops the type bits. fchmod
  // is needed because mkostemp creates the file with mode 0600.
  mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  SysResult result = WriteAllBytes(fd.get(), bytes);
  if (result.ok() && ::fchmod(fd.get(), mode) != 0) {
    result = {-1, errno};
  }
  if (result.ok() && ::fsync(fd.get()) != 0) {
    result = {-1, errno};
  }
  // Release keeps the UniqueFd from closing the descriptor again, and a close error is reported
  // because it can carry a failed write.
  if (result.ok() && ::close(fd.Release()) != 0) {
    result = {-1, errno};
  }
  if (result.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) {
    result = {-1, errno};
  }
  // Rename is the last step, so after any failure `path` is untouched and only the temporary file
  // needs removing.
  if (!result.ok()) {
    ::unlink(temporary.c_str());
    return result;
  }
  // The rename is part of the directory: flushing it makes the new name survive a crash.
  UniqueFd directory(::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure to open or flush the directory is ignored, since the new content is already in
  // place.
  if (directory) {
    (void)::fsync(directory.get());
  }
  return {0, 0};
}

SysResult RemoveFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    return {-1, errno};
  }
  return {0, 0};
}

}  // namespace vellod
