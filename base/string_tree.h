#pragma once

#include <cstdint>

#include "base/block_pool.h"

namespace vellod {

// StringTree
//
// An ordered, height-balanced (AVL, balance marks 'B', 'L', 'R') binary search tree over
// caller-owned key records, which must stay valid while they are in the tree. Keys are ordered by
// one of three key types:
//   kTextKey (0)       zero-terminated text at the key's address, compared without regard to case
//                      (bytes as unsigned values after A-Z -> a-z);
//   kIntegerKey (1)    a 32-bit signed integer at the key's address;
//   kCompositeKey (-1) a record starting with its 16-bit total length, then fields (text or
//                      32-bit integer, see SetComposite); the field at `first_field` decides;
//   kExactTextRefKey (2) a record whose first member is a `const char*` to zero-terminated text,
//                      compared exactly (bytes as unsigned values, case matters). The copy formats
//                      do not apply to it.
// Equal keys follow the duplicate policy: kRejectDuplicates (1) refuses them, kCountDuplicates (2)
// increments the 32-bit counter stored right after the stored key's terminating zero, anything
// else (kKeepDuplicates, 0) stores them after the existing equal keys. Nodes come from an own
// BlockPool. Not thread-safe: each user serialises its own calls.
class StringTree {
 public:
  static constexpr int8_t kTextKey = 0;
  static constexpr int8_t kIntegerKey = 1;
  static constexpr int8_t kCompositeKey = -1;
  static constexpr int8_t kExactTextRefKey = 2;
  static constexpr uint8_t kKeepDuplicates = 0;
  static constexpr uint8_t kRejectDuplicates = 1;
  static constexpr uint8_t kCountDuplicates = 2;

  // Copy formats of CopyAscending()/CopyDescending().
  static constexpr int kCopyCountedText = 0;  // key text, its zero, the 32-bit value behind it
  static constexpr int kCopyIntegerText = 1;  // the 32-bit integer, the text behind it, its zero
  static constexpr int kCopyWholeRecord = 2;  // the whole record; its first 16 bits give its length

  // The search path holds at most this many nodes; it bounds the supported height.
  static constexpr int kMaxPath = 50;

  // Node chunks of `chunk` nodes, growing by `chunk`.
  StringTree(int chunk, uint8_t duplicates, int8_t key_type);
  StringTree(const StringTree&) = delete;
  StringTree& operator=(const StringTree&) = delete;

  // SetComposite()
  //
  // Describes composite keys: `field_types` holds one byte per field (0 text, 1 integer) and must
  // outlive the tree; the comparison uses `field_count` fields from index `first_field` on.
  void SetComposite(int field_count, const char* field_types, int first_field);

  // Find()
  //
  // A stored key equal to `key`, or nullptr.
  void* Find(const void* key) const;

  // Insert()
  //
  // 0 when `key` was stored; -1 when an equal key exists under kRejectDuplicates (nothing stored);
  // 1 when an equal key exists under kCountDuplicates (its counter was incremented, nothing
  // stored). Returns -1 as well, storing nothing, when the path would exceed kMaxPath.
  int Insert(void* key);

  // Remove()
  //
  // 0 when an entry equal to `key` was removed, -1 when none equals it. Counts the operation either
  // way. The tree is rebalanced on the way back up, so the balance marks that later insertions
  // trust stay true however entries come and go.
  int Remove(const void* key);

  // CopyAscending() / CopyDescending()
  //
  // Writes the stored keys in order, back to back in `format`, into `destination` (sized by the
  // caller), stopping after `limit` records when it is not 0. Returns the number of records; an
  // unknown format writes nothing but still counts.
  int CopyAscending(void* destination, int format, int limit) const;
  int CopyDescending(void* destination, int format, int limit) const;

  // Visit()
  //
  // Calls `visit(key, context)` for every stored key in ascending order until it returns false.
  void Visit(bool (*visit)(void* key, void* context), void* context) const;

  int node_count() const { return node_count_; }
  int operations() const { return operations_; }
  int max_depth() const { return max_depth_; }

  // Height()
  //
  // The number of levels of the tree now (0 when empty); for checks and statistics.
  int Height() const;

 private:
  struct Node {
    void* key;
    Node* left;
    Node* right;
    char balance;  // 'B', 'L' or 'R'
  };

  int Compare(const void* key, const void* stored) const;
  // One step of Remove()'s way up: `node`'s `side` lost a level; `link` holds `node`.
  // Returns whether the subtree lost a level as a whole.
  static bool ShortenedOn(Node*& link, Node* node, char side);
  int Copy(void* destination, int format, int limit, bool ascending) const;

  uint8_t duplicates_;
  int8_t key_type_;
  const char* field_types_ = nullptr;
  int node_count_ = 0;
  int field_count_ = 0;
  int first_field_ = 0;
  int operations_ = 0;
  int max_depth_ = 0;
  BlockPool node_pool_;
  Node* head_;  // head_->left is the root
};

}  // namespace vellod
