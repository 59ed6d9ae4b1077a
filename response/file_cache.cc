#include "response/file_cache.h"

#include <cstring>
#include <new>

namespace vellod {
namespace {

static_assert(alignof(CacheEntry) <= alignof(std::max_align_t));

constexpr int kEntryChunk = 100;

// The form the tree compares: a record whose first member points at the path.
struct PathKey {
  const char* path;
};

CacheEntry* FindLocked(FileCache& cache, const char* path) {
  PathKey key{path};
  return static_cast<CacheEntry*>(cache.tree.Find(&key));
}

// Writes `name` behind the directory part of `path`; false when it does not fit.
bool PutName(std::span<char> path, size_t dir_length, std::string_view name) {
  if (dir_length + name.size() >= path.size()) {
    return false;
  }
  std::memcpy(path.data() + dir_length, name.data(), name.size());
  path[dir_length + name.size()] = '\0';
  return true;
}

// The cached entry of one of the default names, left in `path`; null when none is cached.
CacheEntry* FindDefaultLocked(FileCache& cache, std::span<char> path, size_t dir_length,
                              std::span<const std::string> further_defaults) {
  std::string_view first(path.data() + dir_length);
  char saved[kShortPathSize * 3] = {};
  if (first.size() >= sizeof saved) {
    return nullptr;
  }
  std::memcpy(saved, first.data(), first.size());
  for (const std::string& name : further_defaults) {
    if (PutName(path, dir_length, name)) {
      if (CacheEntry* entry = FindLocked(cache, path.data())) {
        return entry;
      }
    }
  }
  PutName(path, dir_length, saved);
  return nullptr;
}

// Leaves in `path` the first default name that opens, else the directory alone.
void ChooseDefault(std::span<char> path, size_t dir_length,
                   std::span<const std::string> further_defaults) {
  UniqueFd fd;
  if (OpenForReading(path.data(), fd).ok()) {
    return;
  }
  for (const std::string& name : further_defaults) {
    if (PutName(path, dir_length, name) && OpenForReading(path.data(), fd).ok()) {
      return;
    }
  }
  path[dir_length] = '\0';
}

CacheEntry* NewEntry(FileCache& cache, const char* path) {
  auto* entry = new (cache.entry_pool.Take()) CacheEntry;
  size_t length = std::strlen(path);
  if (length < kShortPathSize) {
    std::memcpy(entry->short_path, path, length + 1);
    entry->path = entry->short_path;
  } else {
    entry->long_path = std::make_unique<char[]>(length + 1);
    std::memcpy(entry->long_path.get(), path, length + 1);
    entry->path = entry->long_path.get();
  }
  return entry;
}

// Under the exclusive lock.
void FreeEntryLocked(FileCache& cache, CacheEntry* entry) {
  entry->~CacheEntry();
  cache.entry_pool.Give(entry);
}

// Under the exclusive lock: takes `entry`, found in the tree, out of it; frees it when nobody uses
// it.
void TakeOutLocked(FileCache& cache, CacheEntry* entry) {
  PathKey key{entry->path};
  (void)cache.tree.Remove(&key);
  if (entry->users.MarkRemoved()) {
    FreeEntryLocked(cache, entry);
  }
}

// Finds the entry under the shared lock. A found entry gains a user before the lock is left, so it
// cannot be freed meanwhile. An entry whose first fill is under way is used as it is: its user
// reads the file for itself rather than wait.
CacheEntry* FindAndUse(FileCache& cache, std::span<char> path, size_t dir_length,
                       std::span<const std::string> further_defaults) {
  LockCacheShared(cache);
  CacheEntry* entry = FindLocked(cache, path.data());
  if (entry == nullptr && !further_defaults.empty()) {
    entry = FindDefaultLocked(cache, path, dir_length, further_defaults);
  }
  if (entry != nullptr) {
    entry->users.Add();
  }
  UnlockCacheShared(cache);
  return entry;
}

}  // namespace

CacheLock::CacheLock() {
  pthread_rwlockattr_t attributes;
  pthread_rwlockattr_init(&attributes);
  pthread_rwlockattr_setkind_np(&attributes, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attributes);
  pthread_rwlockattr_destroy(&attributes);
}

CacheLock::~CacheLock() { pthread_rwlock_destroy(&lock_); }

void CacheLock::LockShared() { pthread_rwlock_rdlock(&lock_); }

void CacheLock::UnlockShared() { pthread_rwlock_unlock(&lock_); }

void CacheLock::LockExclusive() { pthread_rwlock_wrlock(&lock_); }

void CacheLock::UnlockExclusive() { pthread_rwlock_unlock(&lock_); }

FileCache::FileCache()
    : entry_pool(kEntryChunk, kEntryChunk, static_cast<int>(sizeof(CacheEntry))),
      tree(kEntryChunk, StringTree::kRejectDuplicates, StringTree::kExactTextRefKey) {}

FileCache::~FileCache() {
  // Entries still in the tree own their path and reply; the pool only owns their memory.
  tree.Visit(
      [](void* key, void*) {
        static_cast<CacheEntry*>(key)->~CacheEntry();
        return true;
      },
      nullptr);
}

void LockCacheShared(FileCache& cache) { cache.lock.LockShared(); }
void LockCacheExclusive(FileCache& cache) { cache.lock.LockExclusive(); }
void UnlockCacheShared(FileCache& cache) { cache.lock.UnlockShared(); }
void UnlockCacheExclusive(FileCache& cache) { cache.lock.UnlockExclusive(); }

CacheEntry* AcquireEntry(FileCache& cache, std::span<char> path, size_t dir_length,
                         std::span<const std::string> further_defaults) {
  if (CacheEntry* entry = FindAndUse(cache, path, dir_length, further_defaults)) {
    return entry;
  }
  if (!further_defaults.empty()) {
    ChooseDefault(path, dir_length, further_defaults);
  }
  LockCacheExclusive(cache);
  // Another request may have inserted the same path while no lock was held.
  CacheEntry* entry = FindLocked(cache, path.data());
  if (entry == nullptr) {
    entry = NewEntry(cache, path.data());
    if (cache.tree.Insert(entry) != 0) {
      FreeEntryLocked(cache, entry);  // the tree is too deep: serve it from an entry of its own
      entry = NewEntry(cache, path.data());
      (void)entry->users.MarkRemoved();  // never in the tree: its only user frees it
    }
  }
  entry->users.Add();
  UnlockCacheExclusive(cache);
  return entry;
}

void ReleaseEntry(FileCache& cache, CacheEntry& entry) {
  if (entry.users.Drop()) {
    LockCacheExclusive(cache);  // the pool is guarded by the lock
    FreeEntryLocked(cache, &entry);
    UnlockCacheExclusive(cache);
  }
}

void TakeOutEntry(FileCache& cache, CacheEntry& entry) {
  LockCacheExclusive(cache);
  if (FindLocked(cache, entry.path) == &entry) {
    TakeOutLocked(cache, &entry);
  }
  UnlockCacheExclusive(cache);
}

void TakeOutPath(FileCache& cache, const char* path) {
  LockCacheExclusive(cache);
  if (CacheEntry* entry = FindLocked(cache, path)) {
    TakeOutLocked(cache, entry);
  }
  UnlockCacheExclusive(cache);
}

}  // namespace vellod
