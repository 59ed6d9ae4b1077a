#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/sys_result.h"

namespace vellod {

// EntryKind
//
// What a directory entry is, after following a symbolic link: a link to a file is a file, a
// dangling link or a link to anything else is kOther.
enum class EntryKind { kFile, kDirectory, kOther };

// DirectoryEntry
//
// One entry read by Directory::Next(). `name` is valid until the next call of Next() or the end
// of the Directory. Times are seconds since the epoch; `created` is the file system's birth time
// where it records one, else the modification time.
struct DirectoryEntry {
  std::string_view name;
  EntryKind kind = EntryKind::kOther;
  int64_t size = 0;
  int64_t modified = 0;
  int64_t created = 0;
  int32_t created_nsec = 0;  // the nanoseconds of `created`, to order files made in one second
};

// Directory
//
// An open directory that reads its entries with their kind, size and times. Entries are looked up
// relative to the directory's own descriptor, so nothing depends on the process's current
// directory and several threads may list directories at once (each with its own Directory).
// Move-only; the destructor closes the directory.
class Directory {
 public:
  Directory();
  ~Directory();
  Directory(Directory&& other) noexcept;
  Directory& operator=(Directory&& other) noexcept;
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Open()
  //
  // Opens the directory at `path`, closing one held before. Returns value 0, or the errno of the
  // failed open (ENOTDIR for a path that is not a directory); the Directory is then closed.
  SysResult Open(const std::string& path);

  // Next()
  //
  // Reads the next entry, "." and ".." included, in the file system's order. Returns false at the
  // end of the directory, on a read error or when nothing is open. An entry that vanished or
  // cannot be examined is returned with kind kOther and zero size and times.
  bool Next(DirectoryEntry& entry);

  bool is_open() const { return state_ != nullptr; }

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vellod

namespace vellod {

// RemoveOldFiles()
//
// Walks the tree under `root` (at most kMaxTreeDepth directories deep) without following symbolic
// links, and removes every regular file whose name `matches` and whose modification time is
// earlier than `older_than` (seconds since the epoch). Names that do not match are never examined
// further, so a large tree costs one directory read per directory. Returns the number of files
// removed; directories that cannot be read are passed over.
inline constexpr int kMaxTreeDepth = 32;
int RemoveOldFiles(const std::string& root, bool (*matches)(std::string_view name),
                   int64_t older_than);

}  // namespace vellod
