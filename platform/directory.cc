/*
 * Lists directories and prunes old files, both through descriptors rather than path strings.
 * Directory keeps a DIR stream inside a hidden State whose deleter calls closedir, so moves and
 * the destructor close it; Next reads one entry and fills kind, size and times with statx relative
 * to the stream's own descriptor. RemoveOldFiles opens the root and hands the descriptor to
 * WalkDirectory, which recurses through subdirectories with openat, unlinks matching regular files
 * older than the cutoff, and counts removals in a shared TreeWalk.
 */
#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vellod {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

struct Directory::State {
  std::unique_ptr<DIR, DirCloser> dir;
};

Directory::Directory() = default;
Directory::~Directory() = default;
Directory::Directory(Directory&& other) noexcept = default;
Directory& Directory::operator=(Directory&& other) noexcept = default;

SysResult Directory::Open(const std::string& path) {
  // Any earlier directory is closed first, so a failed open leaves is_open() false.
  state_.reset();
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return {-1, errno};
  }
  DIR* dir = ::fdopendir(fd);  // owns fd from here on
  if (dir == nullptr) {
    int error = errno;
    ::close(fd);
    return {-1, error};
  }
  state_ = std::make_unique<State>();
  state_->dir.reset(dir);
  return {0, 0};
}

bool Directory::Next(DirectoryEntry& entry) {
  if (state_ == nullptr) {
    return false;
  }
  errno = 0;
  const dirent* d = ::readdir(state_->dir.get());
  if (d == nullptr) {
    return false;
  }
  // Reset so an entry whose statx fails carries only its name, with kOther and zero size and
  // times.
  entry = DirectoryEntry{};
  entry.name = d->d_name;
  struct statx sx {};
  // Following links: an entry is what a request for its name would reach.
  unsigned mask = STATX_TYPE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
  if (::statx(::dirfd(state_->dir.get()), d->d_name, AT_STATX_SYNC_AS_STAT, mask, &sx) != 0) {
    return true;
  }
  // The type is trusted only when statx reports it filled; otherwise kind stays kOther.
  if ((sx.stx_mask & STATX_TYPE) != 0) {
    if (S_ISREG(sx.stx_mode)) {
      entry.kind = EntryKind::kFile;
    } else if (S_ISDIR(sx.stx_mode)) {
      entry.kind = EntryKind::kDirectory;
    }
  }
  entry.size = static_cast<int64_t>(sx.stx_size);
  entry.modified = sx.stx_mtime.tv_sec;
  // Without a recorded birth time, the modification time stands in, nanoseconds included.
  const statx_timestamp& created = (sx.stx_mask & STATX_BTIME) != 0 ? sx.stx_btime : sx.stx_mtime;
  entry.created = created.tv_sec;
  entry.created_nsec = static_cast<int32_t>(created.tv_nsec);
  return true;
}

}  // namespace vellod

namespace vellod {
namespace {

struct TreeWalk {
  bool (*matches)(std::string_view name);
  int64_t older_than;
  int removed = 0;
};

// `fd` is an open directory, owned here: it is closed when the walk of it ends.
void WalkDirectory(int fd, int depth, TreeWalk& walk) {
  // Ownership of fd passes here; on failure it is closed at once, since nothing else will close
  // it.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  std::unique_ptr<DIR, DirCloser> owner(dir);
  while (const dirent* d = ::readdir(dir)) {
    std::string_view name(d->d_name);
    if (name == "." || name == "..") {
      continue;
    }
    unsigned char type = d->d_type;
    const bool wanted = walk.matches(name);
    // d_type alone usually suffices; fstatat runs only when the type is unknown or a matching
    // regular file needs its modification time. AT_SYMLINK_NOFOLLOW keeps links from being
    // followed.
    if (type == DT_UNKNOWN || (wanted && type == DT_REG)) {
      struct stat status {};
      if (::fstatat(::dirfd(dir), d->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        continue;
      }
      // Anything neither directory nor regular file is marked DT_LNK, which the later tests treat
      // as "skip".
      type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_LNK;
      // The comparison is strict: with older_than 1000, a file modified at second 999 is removed
      // and one at 1000 stays.
      if (wanted && type == DT_REG && status.st_mtim.tv_sec < walk.older_than &&
          ::unlinkat(::dirfd(dir), d->d_name, 0) == 0) {
        ++walk.removed;
        continue;
      }
    }
    // The root is depth 1, so with kMaxTreeDepth 32 a directory found at depth 32 is not opened.
    // O_NOFOLLOW refuses a link swapped in after the type was read.
    if (type == DT_DIR && depth < kMaxTreeDepth) {
      int child = ::openat(::dirfd(dir), d->d_name,
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child >= 0) {
        WalkDirectory(child, depth + 1, walk);
      }
    }
  }
}

}  // namespace

int RemoveOldFiles(const std::string& root, bool (*matches)(std::string_view name),
                   int64_t older_than) {
  // An unreadable root counts as zero removals rather than an error.
  int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return 0;
  }
  TreeWalk walk{matches, older_than};
  WalkDirectory(fd, 1, walk);
  return walk.removed;
}

}  // namespace vellod
