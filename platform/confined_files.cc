/*
 * Opens or removes files only if their path resolves inside a root directory given as a length
 * prefix of the path. The fast path opens the root with O_PATH and then calls openat2 with
 * RESOLVE_BENEATH on the rest of the path. When the kernel refuses with EXDEV, ELOOP or ENOSYS,
 * OpenChecked resolves the path with realpath, compares it with the resolved root and opens the
 * result. OpenConfinedParent confines the parent directory, and RemoveConfined unlinks the last
 * name relative to that parent.
 */
#include "platform/confined_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace vellod {
namespace {

SysResult OpenAt2(int directory, const char* name, int flags, int mode, UniqueFd& fd) {
  open_how how{};
  // O_CLOEXEC is always added; mode is passed only with O_CREAT, because openat2 rejects a nonzero
  // mode without it.
  how.flags = static_cast<uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) != 0 ? static_cast<uint64_t>(mode) : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    long result = ::syscall(SYS_openat2, directory, name, &how, sizeof how);
    if (result >= 0) {
      fd.Reset(static_cast<int>(result));
      return {0, 0};
    }
    // EINTR and EAGAIN are retried; openat2 can give EAGAIN when a rename races with the beneath
    // walk.
    if (errno != EINTR && errno != EAGAIN) {
      return {-1, errno};
    }
  }
}

// Whether `inner` (a resolved path) is `root` (resolved) or lies below it.
bool IsBelow(const char* inner, const char* root) {
  size_t length = std::strlen(root);
  // A root of "/" contains every path.
  if (length == 1 && root[0] == '/') {
    return true;
  }
  // The character after the prefix must end a path component: with root "/srv/www", "/srv/wwwx"
  // gives false.
  return std::strncmp(inner, root, length) == 0 && (inner[length] == '/' || inner[length] == '\0');
}

// The slow way, for what the kernel's beneath-walk refuses although it may stay inside (an
// absolute link that points back into the root): resolve the path, or for a file to be created
// its directory, compare with the resolved root, and open what was resolved.
SysResult OpenChecked(const std::string& root, const std::string& whole, int flags, int mode,
                      UniqueFd& fd) {
  char real_root[PATH_MAX];
  if (::realpath(root.c_str(), real_root) == nullptr) {
    return {-1, errno};
  }
  std::string target;
  char real[PATH_MAX];
  if (::realpath(whole.c_str(), real) != nullptr) {
    target = real;
  } else if (errno == ENOENT && (flags & O_CREAT) != 0) {
    size_t slash = whole.rfind('/');
    // For example, "/srv/www/new.txt" resolves its parent "/srv/www" and adds "/new.txt" to it. A
    // slash at index 0 keeps the parent as "/".
    std::string parent = whole.substr(0, slash == 0 ? 1 : slash);
    if (::realpath(parent.c_str(), real) == nullptr) {
      return {-1, errno};
    }
    target = std::string(real) + whole.substr(slash);
    flags |= O_NOFOLLOW;  // a link planted since is not followed
  } else {
    return {-1, errno};
  }
  if (!IsBelow(target.c_str(), real_root)) {
    // EXDEV matches the error openat2 gives for an escape from the root.
    return {-1, EXDEV};
  }
  UniqueFd opened(::open(target.c_str(), flags | O_CLOEXEC, mode));
  if (!opened) {
    return {-1, errno};
  }
  fd = std::move(opened);
  return {0, 0};
}

// Splits `path` into its root and the rest below it ("." for the root itself).
void Split(std::string_view path, size_t root_length, std::string& root, std::string& rest) {
  root.assign(path.substr(0, root_length));
  std::string_view below = path.substr(root_length);
  while (!below.empty() && below.front() == '/') {
    below.remove_prefix(1);
  }
  // For example, path "/srv/www/a/b.html" with root_length 8 gives root "/srv/www" and rest
  // "a/b.html".
  rest.assign(below.empty() ? std::string_view(".") : below);
  if (root.empty()) {
    root = "/";
  }
}

}  // namespace

SysResult OpenConfined(std::string_view path, size_t root_length, int flags, int mode,
                       UniqueFd& fd) {
  // Plain read-only opens (not O_PATH) get O_NONBLOCK, so opening a FIFO with no writer returns at
  // once instead of waiting.
  if ((flags & (O_ACCMODE | O_PATH)) == O_RDONLY) {
    flags |= O_NONBLOCK;
  }
  // With no root, or one longer than the path, the path is opened as it stands without any
  // confinement.
  if (root_length == 0 || root_length > path.size()) {
    std::string whole(path);
    UniqueFd opened(::open(whole.c_str(), flags | O_CLOEXEC, mode));
    if (!opened) {
      return {-1, errno};
    }
    fd = std::move(opened);
    return {0, 0};
  }
  std::string root;
  std::string rest;
  Split(path, root_length, root, rest);
  UniqueFd directory(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!directory) {
    return {-1, errno};
  }
  SysResult opened = OpenAt2(directory.get(), rest.c_str(), flags, mode, fd);
  // EXDEV covers an absolute link, ELOOP a magic link or symlink loop, and ENOSYS a kernel without
  // openat2. Each falls back to the realpath check; other errors are returned as they are.
  if (opened.error == EXDEV || opened.error == ENOSYS || opened.error == ELOOP) {
    return OpenChecked(root, std::string(path), flags, mode, fd);
  }
  return opened;
}

SysResult OpenConfinedParent(std::string_view path, size_t root_length, UniqueFd& directory,
                             std::string& name) {
  size_t slash = path.rfind('/');
  // A path with no slash, or one that ends in a slash, has no last name to act on.
  if (slash == std::string_view::npos || slash + 1 >= path.size()) {
    return {-1, EISDIR};
  }
  name.assign(path.substr(slash + 1));
  if (name == "." || name == "..") {
    return {-1, EISDIR};
  }
  std::string_view parent = path.substr(0, slash == 0 ? 1 : slash);
  // When the root is longer than the parent, as when the path names the root itself, root_length 0
  // makes the parent open without confinement.
  return OpenConfined(parent, root_length <= parent.size() ? root_length : 0,
                      O_PATH | O_DIRECTORY, 0, directory);
}

SysResult RemoveConfined(std::string_view path, size_t root_length) {
  UniqueFd parent;
  std::string name;
  SysResult opened = OpenConfinedParent(path, root_length, parent, name);
  if (!opened.ok()) {
    return opened;
  }
  // With flags 0, unlinkat removes only non-directories; the name is resolved relative to the
  // confined parent descriptor, not by the full path.
  if (::unlinkat(parent.get(), name.c_str(), 0) != 0) {
    return {-1, errno};
  }
  return {0, 0};
}

}  // namespace vellod
