#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/block_pool.h"
#include "base/http_date.h"
#include "base/string_tree.h"
#include "config/server_config.h"
#include "http/http_request.h"
#include "platform/files.h"

namespace vellod {

// Files of at most this many bytes are held whole, header and body in one buffer.
inline constexpr int64_t kBigFileLimit = 25000;
// Paths shorter than this are stored inside the entry; longer ones in an allocation it owns.
inline constexpr size_t kShortPathSize = 100;
// Texts of an entity tag: three reversed hex numbers of at most 16 digits and two dashes.
inline constexpr size_t kEntityTagSize = 52;

// Results of PrepareEntry().
inline constexpr int kEntryReady = 1;
inline constexpr int kEntryCurrent = 0;
inline constexpr int kEntryMissing = -1;
inline constexpr int kEntryDirectory = -3;

// CachedReply
//
// One filling of an entry: the file's validators and, when `bytes` is set, a ready reply. Never
// changed once published, so any number of requests send from it at once; a refill publishes a
// new one and the old one lives on until its last sender lets go.
struct CachedReply {
  int64_t modified_time = 0;
  char last_modified[kHttpDateSize] = {};
  char entity_tag[kEntityTagSize] = {};
  int64_t file_size = 0;
  // A small file's whole reply (header, control header text, file bytes, control footer text) or
  // a big file's reply header; empty when the filling only renewed the validators.
  std::string bytes;
  bool whole = false;            // bytes hold the whole reply
  bool control_texts = false;    // the directory control's header and footer texts apply
  size_t header_length = 0;      // the reply header: reply prefix and header lines
  size_t body_offset = 0;        // where the file's bytes start in a whole reply
  size_t keep_alive_offset = 0;  // where "Connection: Keep-Alive\r\n" starts in the header
  size_t date_at = 0;            // where the header's date text starts; 0: it has none
  size_t type_offset = 0;        // the content type's text within the header
  size_t type_length = 0;

  bool has_reply() const { return !bytes.empty(); }
  // The reply header alone, as HEAD sends it.
  std::string_view Header() const { return std::string_view(bytes).substr(0, header_length); }
  std::string_view ContentType() const {
    return std::string_view(bytes).substr(type_offset, type_length);
  }
};

// The line that a reply to a client that does not keep its connection shows as blanks. A sender
// blanks it in its own copy of the header, never in a CachedReply.
inline constexpr std::string_view kKeepAliveLine = "Connection: Keep-Alive\r\n";

// EntryUsers
//
// The requests working with an entry and whether the entry has been taken out of the cache, in one
// atomic word. Every change is one atomic step on that word, so the step that leaves an entry
// taken out and without users is made by exactly one thread, which frees the entry: a take-out
// that meets the last release, or a release that meets a take-out, never frees it twice or not at
// all.
class EntryUsers {
 public:
  // Add() counts one more user; only under the cache lock, where no take-out runs, for an entry
  // found in the tree or just made.
  void Add() { word_.fetch_add(1); }
  // Drop() ends one use; true when that was the last use of an entry taken out.
  [[nodiscard]] bool Drop() { return word_.fetch_sub(1) == (kRemoved | 1); }
  // MarkRemoved() marks the entry as taken out (once, under the cache lock); true when nobody
  // uses it.
  [[nodiscard]] bool MarkRemoved() { return word_.fetch_or(kRemoved) == 0; }
  int count() const { return static_cast<int>(word_.load() & ~kRemoved); }
  bool removed() const { return (word_.load() & kRemoved) != 0; }

 private:
  static constexpr uint32_t kRemoved = 0x80000000u;
  std::atomic<uint32_t> word_{0};
};

// ReplySlot
//
// An entry's current filling: requests take a reference to it, a filling replaces it. A short lock
// orders every replacement after the reads before it (std::atomic<std::shared_ptr> of GCC 12 leaves
// its load's read of the pointer unordered with a later store on another thread).
class ReplySlot {
 public:
  std::shared_ptr<const CachedReply> load() const {
    std::lock_guard<std::mutex> hold(lock_);
    return reply_;
  }

  // store() lets the replaced filling go after the lock is released.
  void store(std::shared_ptr<const CachedReply> reply) {
    std::lock_guard<std::mutex> hold(lock_);
    reply_.swap(reply);
  }

 private:
  mutable std::mutex lock_;
  std::shared_ptr<const CachedReply> reply_;
};

// CacheEntry
//
// One file path of the cache; a block of the cache's entry pool. `path` comes first: it is the
// tree's key.
struct CacheEntry {
  const char* path = nullptr;  // short_path or long_path
  std::unique_ptr<char[]> long_path;
  EntryUsers users;                  // requests working with the entry; taken out or not
  std::atomic<int64_t> expiry{0};    // trusted until then; 0: never filled
  std::atomic<bool> loading{false};  // a request is filling the entry (see PrepareEntry())
  ReplySlot reply;                   // null until the first filling
  char short_path[kShortPathSize] = {};
};

// CacheLock
//
// The cache's readers-writer lock. Readers never wait for each other and take it with one atomic
// step when no writer is about; a writer that waits keeps new readers out, so writers are not
// starved (glibc's writer-preferring read-write lock).
class CacheLock {
 public:
  CacheLock();
  ~CacheLock();
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

  void LockShared();
  void UnlockShared();
  void LockExclusive();
  void UnlockExclusive();

 private:
  pthread_rwlock_t lock_;
};

// FileCache
//
// The entries by exact path, their pool and the lock that guards both. Created by every service
// start, released by every stop, once no request runs.
struct FileCache {
  FileCache();
  ~FileCache();
  FileCache(const FileCache&) = delete;
  FileCache& operator=(const FileCache&) = delete;

  // How long an entry is trusted without a look at its file: per 100 seconds that the file has
  // stood unchanged, this many seconds (the configuration's "cache_factor").
  int cache_factor = 25;
  CacheLock lock;
  BlockPool entry_pool;  // guarded by lock (exclusive)
  StringTree tree;       // guarded by lock: shared to find, exclusive to change
};

// LockCacheShared() / LockCacheExclusive() / UnlockCacheShared() / UnlockCacheExclusive()
//
// The cache lock of `cache`.
void LockCacheShared(FileCache& cache);
void LockCacheExclusive(FileCache& cache);
void UnlockCacheShared(FileCache& cache);
void UnlockCacheExclusive(FileCache& cache);

// AcquireEntry()
//
// Finds or creates the entry for the zero-terminated path in `path` and counts one more user of
// it. When `further_defaults` is not empty, the path is a directory (its first `dir_length`
// characters) followed by the first default file name: when that is not cached, the further names
// are looked up in turn, and when none is cached, the first name that opens stays in `path` (the
// directory alone when none opens). Never waits for a fill of the entry, whether its first or a
// later one. Never returns null. Pair each call with ReleaseEntry().
CacheEntry* AcquireEntry(FileCache& cache, std::span<char> path, size_t dir_length,
                         std::span<const std::string> further_defaults);

// ReleaseEntry()
//
// Ends one user's work with `entry`; the last user of an entry taken out frees it (the entry is
// invalid then). A cache hit costs one atomic step here and no lock.
void ReleaseEntry(FileCache& cache, CacheEntry& entry);

// TakeOutEntry()
//
// Removes `entry` from the cache (after -1 or -3); new lookups no longer find it. The caller holds
// a use of it and ends it with ReleaseEntry(); so does every other request that still uses it,
// and the last of them frees it. Taking out an entry that is already out is harmless.
void TakeOutEntry(FileCache& cache, CacheEntry& entry);

// TakeOutPath()
//
// Removes whatever entry the cache holds for `path`, if any (after the file was replaced or
// deleted). An entry that nobody uses is freed at once; one in use is freed by its last user.
void TakeOutPath(FileCache& cache, const char* path);

// PrepareEntry()
//
// Brings `entry` up to date with its file for `request` of `host`, at the cached clock's time.
// Returns kEntryReady (1: `reply` holds a ready reply), kEntryCurrent (0: the client's copy is
// current, answer 304 with `reply`'s entity tag), kEntryMissing (-1: the file cannot be opened or
// read, or is neither a regular file nor a directory) or kEntryDirectory (-3). `control` (may be
// null) supplies header and footer texts for "htm" files. `reply` stays valid as long as the
// caller holds it, whatever refills follow. Runs without the cache lock and never waits: of the
// requests that find the entry in need of a fill at once, the one that takes its `loading` mark
// fills it and publishes its reply (and the new trust period); the others answer from the file
// they opened themselves with a reply of their own, which they do not publish. A fill that fails
// publishes nothing and clears the mark. Files are opened without blocking on a FIFO or device,
// and only regular files are served. When `root_length` is not 0, the entry's path is its root
// (that many characters) and a path below it, and the file is opened only when it lies below the
// root, links included (otherwise kEntryMissing). Writes no message.
int PrepareEntry(const FileCache& cache, const VirtualHost& host, CacheEntry& entry,
                 const HttpRequest& request, DirControl* control,
                 std::shared_ptr<const CachedReply>& reply, size_t root_length = 0);

// FormatEntityTag()
//
// ReversedHex of the low 16 bits of the serial number, "-", of the size, "-", of the modification
// time, into `tag`.
void FormatEntityTag(const FileStatus& status, char (&tag)[kEntityTagSize]);

// ReversedHex()
//
// The hexadecimal digits of `value`, least significant first ("0" for 0), written to `buffer`;
// the returned view points into it.
std::string_view ReversedHex(uint64_t value, char (&buffer)[16]);

// IsCurrent()
//
// Whether `request` already holds the file that `reply` describes: its If-None-Match names the
// entity tag (weak comparison, lists, "*"), or, without If-None-Match, its If-Modified-Since is a
// date the file was not modified after.
bool IsCurrent(const HttpRequest& request, const CachedReply& reply);

}  // namespace vellod
