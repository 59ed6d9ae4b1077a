/*
 * Keeps caller-owned key records in an AVL tree. A sentinel head node holds the root in its left
 * link. Compare() picks text, exact-text, integer or composite order from the key type. Insert()
 * and Remove() record their descent in fixed path arrays, because nodes have no parent links; they
 * then fix the balance marks and rotate on the way back. Copy() and Visit() walk the tree in order
 * with an explicit stack, and nodes come from and return to the tree's own BlockPool.
 */
#include "base/string_tree.h"

#include <cstring>

#include "base/text.h"

namespace vellod {
namespace {

// A balance mark names a node's taller side. The direction arrays in Insert() and Remove() use the
// same letters, so a step's direction can be compared straight with a mark.
constexpr char kLeft = 'L';
constexpr char kRight = 'R';
constexpr char kBalanced = 'B';

// Order of two texts without regard to case. Equal bytes, the common case over a shared prefix,
// pass without being folded.
int CompareText(const char* a, const char* b) {
  // A shared zero ends the walk as equal. Otherwise only a byte pair that still differs after
  // folding decides, and it is compared unsigned.
  for (;; ++a, ++b) {
    if (*a == *b) {
      if (*a == 0) {
        return 0;
      }
      continue;
    }
    // Bytes that differ only in case, such as 'H' and 'h', fold equal here, and the loop moves on
    // to the next pair.
    auto x = static_cast<unsigned char>(LowerAscii(*a));
    auto y = static_cast<unsigned char>(LowerAscii(*b));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
}

// Exact order of two texts, for file names, where case matters: bytes as unsigned values, which
// is strcmp's order (and its word-at-a-time speed over the long common prefix of cached paths).
int CompareExact(const char* a, const char* b) {
  int result = std::strcmp(a, b);
  // strcmp promises only the sign of its result, so it is brought to -1, 0 or 1 like the other
  // comparisons.
  return result < 0 ? -1 : (result > 0 ? 1 : 0);
}

// memcpy reads the integer whatever the alignment, since an integer field in a composite record
// sits right after a text of any length.
int32_t LoadInt(const void* at) {
  int32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

int CompareInt(const void* a, const void* b) {
  int32_t x = LoadInt(a);
  int32_t y = LoadInt(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// The head node is taken from the pool as a sentinel. Its left link is the root slot, so rotations
// can replace the root through the same Node*& as any child slot.
StringTree::StringTree(int chunk, uint8_t duplicates, int8_t key_type)
    : duplicates_(duplicates),
      key_type_(key_type),
      node_pool_(chunk, chunk, static_cast<int>(sizeof(Node))) {
  head_ = static_cast<Node*>(node_pool_.Take());
  head_->balance = kBalanced;
}

void StringTree::SetComposite(int field_count, const char* field_types, int first_field) {
  field_count_ = field_count;
  field_types_ = field_types;
  first_field_ = first_field;
}

// Exact-text references are tested before the key_type_ > 0 case. Otherwise type 2 would be
// compared as an integer, and every negative type falls to the composite walk.
int StringTree::Compare(const void* key, const void* stored) const {
  if (key_type_ == kTextKey) {
    return CompareText(static_cast<const char*>(key), static_cast<const char*>(stored));
  }
  if (key_type_ == kExactTextRefKey) {
    const char* a;
    const char* b;
    // The record's first member is a pointer to the text, copied out bytewise and compared by what
    // it points at, not by address.
    std::memcpy(&a, key, sizeof a);
    std::memcpy(&b, stored, sizeof b);
    return CompareExact(a, b);
  }
  if (key_type_ > 0) {
    return CompareInt(key, stored);
  }
  // Composite records: a 16-bit length, then the fields one after the other.
  const char* a = static_cast<const char*>(key) + 2;
  const char* b = static_cast<const char*>(stored) + 2;
  // Fields before first_field_ are walked only to be skipped. Example: SetComposite(1, {0, 1}, 1)
  // gives last = 2, so field 0 (text) is stepped over and field 1 (integer) decides.
  int last = first_field_ + (field_count_ > 0 ? field_count_ : 1);
  for (int field = 0; field < last; ++field) {
    // With no field types given, every field counts as text.
    bool is_text = field_types_ == nullptr || field_types_[field] == 0;
    if (field >= first_field_) {
      int result = is_text ? CompareText(a, b) : CompareInt(a, b);
      if (result != 0) {
        return result;
      }
    }
    // Each pointer advances past its own field, so texts of different lengths move a and b by
    // different amounts.
    if (is_text) {
      a += std::strlen(a) + 1;
      b += std::strlen(b) + 1;
    } else {
      a += 4;
      b += 4;
    }
  }
  return 0;
}

// Under kKeepDuplicates, this returns whichever equal key the descent meets first.
void* StringTree::Find(const void* key) const {
  Node* p = head_->left;
  while (p != nullptr) {
    int result = Compare(key, p->key);
    if (result == 0) {
      return p->key;
    }
    p = result < 0 ? p->left : p->right;
  }
  return nullptr;
}

// operations_ counts every call, rejected ones too. The path and direction arrays stand in for
// parent pointers during rebalancing.
int StringTree::Insert(void* key) {
  ++operations_;
  Node* path[kMaxPath];
  char dirs[kMaxPath];
  int depth = 0;
  Node* p = head_->left;
  while (p != nullptr) {
    int result = Compare(key, p->key);
    if (result == 0 && duplicates_ == kRejectDuplicates) {
      return -1;
    }
    if (result == 0 && duplicates_ == kCountDuplicates) {
      // Only text keys have a counter to bump, found right after the terminating zero; other key
      // types return 1 and nothing changes.
      if (key_type_ == kTextKey) {
        char* counter = static_cast<char*>(p->key) + std::strlen(static_cast<char*>(p->key)) + 1;
        int32_t count = LoadInt(counter) + 1;
        std::memcpy(counter, &count, sizeof count);
      }
      return 1;
    }
    // Nothing has been taken from the pool yet, so refusing here leaves the tree untouched.
    if (depth == kMaxPath) {
      return -1;  // deeper than the search path can record
    }
    path[depth] = p;
    dirs[depth] = result < 0 ? kLeft : kRight;
    // An equal key under the keep policy goes right, so it comes after the equal keys already
    // stored in an ordered walk.
    p = result < 0 ? p->left : p->right;
    ++depth;
  }

  // Only the pointer is stored; the record itself stays where the caller put it.
  Node* node = static_cast<Node*>(node_pool_.Take());
  node->key = key;
  node->balance = kBalanced;
  ++node_count_;
  if (depth == 0) {
    head_->left = node;
    return 0;
  }
  (dirs[depth - 1] == kLeft ? path[depth - 1]->left : path[depth - 1]->right) = node;
  // depth is the number of nodes above the new one. max_depth_ keeps the largest such value ever
  // seen, and removals never lower it.
  if (depth > max_depth_) {
    max_depth_ = depth;
  }

  // The critical node is the nearest ancestor that already leaned. Every node below it was
  // balanced and now leans toward the new node, and nodes above it keep their height.
  int critical = -1;
  for (int i = depth - 1; i >= 0; --i) {
    if (path[i]->balance != kBalanced) {
      critical = i;
      break;
    }
  }
  for (int i = critical + 1; i < depth; ++i) {
    path[i]->balance = dirs[i];
  }
  // No ancestor leaned, so the tree grew by one level but every mark is still within one.
  if (critical < 0) {
    return 0;
  }
  Node* a = path[critical];
  char dir = dirs[critical];
  // The critical node leaned away from the new node, so the insert evened it and no height above
  // changes.
  if (a->balance != dir) {
    a->balance = kBalanced;
    return 0;
  }

  // `a` is now two levels heavier on `dir`'s side: rotate.
  Node*& link = critical == 0 ? head_->left
                              : (dirs[critical - 1] == kLeft ? path[critical - 1]->left
                                                             : path[critical - 1]->right);
  // The link set just above is the slot that holds a (head_->left when a is the root). b is a's
  // child on the heavy side.
  Node* b = dir == kLeft ? a->left : a->right;
  // Single rotation: b leans the same way as a, so b rises and both end balanced. Example:
  // inserting 1, 2, 3 marks 1 and 2 as 'R', and 2 becomes the root.
  if (b->balance == dir) {
    if (dir == kLeft) {
      a->left = b->right;
      b->right = a;
    } else {
      a->right = b->left;
      b->left = a;
    }
    a->balance = kBalanced;
    b->balance = kBalanced;
    link = b;
    return 0;
  }
  // Double rotation: c, b's child toward a, rises above both, and the new marks of a and b follow
  // c's old mark.
  Node* c = dir == kLeft ? b->right : b->left;
  if (dir == kLeft) {
    b->right = c->left;
    a->left = c->right;
    c->left = b;
    c->right = a;
  } else {
    b->left = c->right;
    a->right = c->left;
    c->right = b;
    c->left = a;
  }
  char opposite = dir == kLeft ? kRight : kLeft;
  // If c leaned toward dir, a receives c's shorter subtree and leans the other way. If c leaned
  // opposite, b receives the shorter one and leans toward dir.
  if (c->balance == dir) {
    a->balance = opposite;
    b->balance = kBalanced;
  } else if (c->balance == kBalanced) {
    a->balance = kBalanced;
    b->balance = kBalanced;
  } else {
    a->balance = kBalanced;
    b->balance = dir;
  }
  c->balance = kBalanced;
  link = c;
  return 0;
}

// This is an in-order walk with an explicit stack; descending swaps left and right. Records are
// written back to back, so the destination must hold the sum of their sizes.
int StringTree::Copy(void* destination, int format, int limit, bool ascending) const {
  char* out = static_cast<char*>(destination);
  int copied = 0;
  Node* stack[2 * kMaxPath];
  int top = 0;
  Node* p = head_->left;
  while (p != nullptr || top > 0) {
    while (p != nullptr && top < 2 * kMaxPath) {
      stack[top++] = p;
      p = ascending ? p->left : p->right;
    }
    p = stack[--top];
    const char* key = static_cast<const char*>(p->key);
    size_t n = 0;
    switch (format) {
      case kCopyCountedText:
        // Example: "/a.html" takes 7 bytes of text, 1 zero and 4 counter bytes, 12 in all.
        n = std::strlen(key) + 1 + 4;
        break;
      case kCopyIntegerText:
        // Example: the integer 5 followed by "a" takes 4 + 1 + 1 = 6 bytes.
        n = 4 + std::strlen(key + 4) + 1;
        break;
      case kCopyWholeRecord: {
        uint16_t length;
        // The stored length counts its own two bytes along with the fields.
        std::memcpy(&length, key, sizeof length);
        n = length;
        break;
      }
      default:
        break;
    }
    if (n > 0) {
      std::memcpy(out, key, n);
      out += n;
    }
    ++copied;
    // A limit of 0 means no limit. The count includes records that an unknown format did not
    // write.
    if (limit != 0 && copied >= limit) {
      break;
    }
    p = ascending ? p->right : p->left;
  }
  return copied;
}

int StringTree::CopyAscending(void* destination, int format, int limit) const {
  return Copy(destination, format, limit, true);
}

int StringTree::CopyDescending(void* destination, int format, int limit) const {
  return Copy(destination, format, limit, false);
}

// This uses the same in-order walk as an ascending Copy(). A null callback returns at once, and a
// false return stops the walk at that key.
void StringTree::Visit(bool (*visit)(void* key, void* context), void* context) const {
  if (visit == nullptr) {
    return;
  }
  Node* stack[2 * kMaxPath];
  int top = 0;
  Node* p = head_->left;
  while (p != nullptr || top > 0) {
    while (p != nullptr && top < 2 * kMaxPath) {
      stack[top++] = p;
      p = p->left;
    }
    p = stack[--top];
    if (!visit(p->key, context)) {
      return;
    }
    p = p->right;
  }
}

// path[0] is the head with direction 'L', so the root slot is unlinked and relinked like any child
// slot. That entry is why the arrays have one extra place.
int StringTree::Remove(const void* key) {
  ++operations_;
  Node* path[kMaxPath + 1];
  char dirs[kMaxPath + 1];
  path[0] = head_;
  dirs[0] = kLeft;
  int depth = 1;
  Node* p = head_->left;
  while (p != nullptr) {
    int result = Compare(key, p->key);
    if (result == 0) {
      break;
    }
    if (depth == kMaxPath) {
      return -1;
    }
    path[depth] = p;
    dirs[depth] = result < 0 ? kLeft : kRight;
    ++depth;
    p = result < 0 ? p->left : p->right;
  }
  if (p == nullptr) {
    return -1;
  }
  // The count drops as soon as the entry is found, before the node is unlinked.
  --node_count_;
  // The predecessor, the rightmost node of the left subtree, has no right child, so it can be
  // unlinked by lifting its left child. Its key moves into keep, and the predecessor's node is the
  // one freed.
  if (p->left != nullptr && p->right != nullptr) {
    // Take over the key of the in-order predecessor and remove that node instead.
    Node* keep = p;
    path[depth] = p;
    dirs[depth] = kLeft;
    ++depth;
    p = p->left;
    while (p->right != nullptr && depth < kMaxPath) {
      path[depth] = p;
      dirs[depth] = kRight;
      ++depth;
      p = p->right;
    }
    keep->key = p->key;
  }
  // By now p has at most one child, which takes p's place in its parent's slot.
  Node* child = p->left != nullptr ? p->left : p->right;
  (dirs[depth - 1] == kLeft ? path[depth - 1]->left : path[depth - 1]->right) = child;
  // The node goes back to the pool and is reused by later inserts.
  node_pool_.Give(p);
  // The loop climbs from the unlinked node's parent and stops once a subtree keeps its height. It
  // never reaches index 0, because the head carries no meaningful mark.
  for (int i = depth - 1; i >= 1; --i) {
    Node*& link = dirs[i - 1] == kLeft ? path[i - 1]->left : path[i - 1]->right;
    if (!ShortenedOn(link, path[i], dirs[i])) {
      break;
    }
  }
  return 0;
}

// If the node was balanced, it now leans to the other side and its height is unchanged. If it
// leaned to the shortened side, it becomes balanced and loses a level. Otherwise a rotation is
// needed.
bool StringTree::ShortenedOn(Node*& link, Node* node, char side) {
  char other = side == kLeft ? kRight : kLeft;
  if (node->balance == kBalanced) {
    node->balance = other;
    return false;
  }
  if (node->balance == side) {
    node->balance = kBalanced;
    return true;
  }
  // Two levels heavier on the other side now: rotate the sibling up.
  Node* sibling = other == kLeft ? node->left : node->right;
  // Single rotation: the sibling does not lean toward side. If the sibling was balanced, the
  // rotated subtree keeps its height and the climb stops.
  if (sibling->balance != side) {
    bool was_balanced = sibling->balance == kBalanced;
    if (other == kLeft) {
      node->left = sibling->right;
      sibling->right = node;
    } else {
      node->right = sibling->left;
      sibling->left = node;
    }
    node->balance = was_balanced ? other : kBalanced;
    sibling->balance = was_balanced ? side : kBalanced;
    link = sibling;
    return !was_balanced;
  }
  // Double rotation: c, the sibling's child toward side, rises above both, and the subtree always
  // ends one level lower.
  Node* c = other == kLeft ? sibling->right : sibling->left;
  if (other == kLeft) {
    node->left = c->right;
    sibling->right = c->left;
    c->right = node;
    c->left = sibling;
  } else {
    node->right = c->left;
    sibling->left = c->right;
    c->left = node;
    c->right = sibling;
  }
  // Each of node and sibling takes a lean only when c leaned away from it, since it receives c's
  // shorter subtree.
  node->balance = c->balance == other ? side : kBalanced;
  sibling->balance = c->balance == side ? other : kBalanced;
  c->balance = kBalanced;
  link = c;
  return true;
}

// This is a depth-first walk that carries each node's level and keeps the largest level seen.
int StringTree::Height() const {
  struct Frame {
    Node* node;
    int level;
  };
  Frame stack[4 * kMaxPath];
  int top = 0;
  int height = 0;
  if (head_->left != nullptr) {
    stack[top++] = {head_->left, 1};
  }
  while (top > 0) {
    Frame f = stack[--top];
    height = f.level > height ? f.level : height;
    if (f.node->left != nullptr && top < 4 * kMaxPath) {
      stack[top++] = {f.node->left, f.level + 1};
    }
    if (f.node->right != nullptr && top < 4 * kMaxPath) {
      stack[top++] = {f.node->right, f.level + 1};
    }
  }
  return height;
}

}  // namespace vellod
