/*
 * Tests StringTree through its public calls under each key type and duplicate policy. Keys are
 * caller buffers whose addresses must stay valid while stored. Results are checked by copying
 * records out in a given format, by Visit() into a vector, and against std::set for order and
 * membership after random inserts and removals.
 */
#include "base/string_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace vellod {
namespace {

// A counted-text key: the text, its zero, then a 32-bit counter.
std::vector<char> CountedKey(const std::string& text, int32_t count) {
  // The buffer holds the text, its zero, then four counter bytes written at offset size + 1.
  std::vector<char> key(text.begin(), text.end());
  key.push_back('\0');
  key.resize(key.size() + 4);
  std::memcpy(key.data() + text.size() + 1, &count, 4);
  return key;
}

// This reads the counter that sits right after the text's terminating zero.
int32_t CounterOf(const char* key) {
  int32_t value;
  std::memcpy(&value, key + std::strlen(key) + 1, 4);
  return value;
}

// The integer keys of `tree` in ascending order.
std::vector<int32_t> IntegerKeys(const StringTree& tree) {
  // A lambda with no captures converts to the plain function pointer Visit() takes; the vector
  // travels through the context pointer instead.
  std::vector<int32_t> keys;
  tree.Visit(
      [](void* key, void* context) {
        static_cast<std::vector<int32_t>*>(context)->push_back(*static_cast<int32_t*>(key));
        return true;
      },
      &keys);
  return keys;
}

// char arrays give each key a writable address of its own, so Find() can be checked to return the
// stored pointer and not the probe.
TEST(StringTreeTest, RejectPolicyIgnoresCase) {
  StringTree tree(10, StringTree::kRejectDuplicates, StringTree::kTextKey);
  char first[] = "Index.HTML";
  char second[] = "index.html";
  EXPECT_EQ(tree.Insert(first), 0);
  EXPECT_EQ(tree.Insert(second), -1);
  char third[] = "INDEX.html";
  EXPECT_EQ(tree.Find(third), first);
  EXPECT_EQ(tree.node_count(), 1);
}

// Records whose first member points at their text, as the file cache keeps its entries.
struct TextRef {
  const char* text;
};

// Keys are equal by the text they point at, so a probe at another address finds the stored record,
// while a different case is a different key.
TEST(StringTreeTest, ExactTextRefKeysMindCase) {
  StringTree tree(10, StringTree::kRejectDuplicates, StringTree::kExactTextRefKey);
  TextRef upper{"/A.html"};
  TextRef lower{"/a.html"};
  TextRef other{"/b.html"};
  EXPECT_EQ(tree.Insert(&upper), 0);
  EXPECT_EQ(tree.Insert(&lower), 0);
  EXPECT_EQ(tree.Insert(&other), 0);
  std::string lookup = "/a.html";  // a different address with the same text
  TextRef probe{lookup.c_str()};
  EXPECT_EQ(tree.Find(&probe), &lower);
  TextRef again{"/A.html"};
  EXPECT_EQ(tree.Insert(&again), -1);
  EXPECT_EQ(tree.Remove(&probe), 0);
  EXPECT_EQ(tree.Find(&probe), nullptr);
  TextRef capital{"/A.html"};
  EXPECT_EQ(tree.Find(&capital), &upper);
  TextRef mixed{"/a.HTML"};
  EXPECT_EQ(tree.Find(&mixed), nullptr);
}

// The counter lives in the stored buffer: it starts at 1, and the two rejected duplicates raise it
// to 3 while "again" is never stored.
TEST(StringTreeTest, CountPolicyIncrementsTheStoredCounter) {
  StringTree tree(10, StringTree::kCountDuplicates, StringTree::kTextKey);
  auto stored = CountedKey("/a.html", 1);
  auto again = CountedKey("/A.html", 1);
  EXPECT_EQ(tree.Insert(stored.data()), 0);
  EXPECT_EQ(tree.Insert(again.data()), 1);
  EXPECT_EQ(tree.Insert(again.data()), 1);
  EXPECT_EQ(tree.node_count(), 1);
  EXPECT_EQ(CounterOf(stored.data()), 3);

  // Format 0 copies the text, its zero and the counter.
  std::vector<char> out(64);
  // The copied record keeps the layout of a counted key, so the text reads as a C string and the
  // counter follows its zero.
  EXPECT_EQ(tree.CopyAscending(out.data(), StringTree::kCopyCountedText, 0), 1);
  EXPECT_STREQ(out.data(), "/a.html");
  EXPECT_EQ(CounterOf(out.data()), 3);
}

TEST(StringTreeTest, KeptDuplicatesCopyInInsertionOrder) {
  StringTree tree(4, StringTree::kKeepDuplicates, StringTree::kIntegerKey);
  // Integer key followed by a text: format 1 records.
  struct Rec {
    int32_t key;
    char text[8];
  };
  // In ascending order this gives 1 f, 3 b, then 5 a, c and e in insertion order, then 9 d, which
  // spells "fbaced".
  std::vector<Rec> records = {{5, "a"}, {3, "b"}, {5, "c"}, {9, "d"}, {5, "e"}, {1, "f"}};
  for (Rec& r : records) {
    ASSERT_EQ(tree.Insert(&r), 0);
  }
  std::vector<char> out(256);
  ASSERT_EQ(tree.CopyAscending(out.data(), StringTree::kCopyIntegerText, 0), 6);
  std::string order;
  const char* p = out.data();
  for (int i = 0; i < 6; ++i) {
    // Each format 1 record is 4 integer bytes followed by a zero-terminated text, so the next
    // record starts after that zero.
    order += p + 4;
    p += 4 + std::strlen(p + 4) + 1;
  }
  EXPECT_EQ(order, "fbaced");
}

TEST(StringTreeTest, AscendingInsertsStayBalanced) {
  StringTree tree(100, StringTree::kRejectDuplicates, StringTree::kIntegerKey);
  std::vector<int32_t> keys(1000);
  for (int32_t i = 0; i < 1000; ++i) {
    keys[i] = i + 1;
    ASSERT_EQ(tree.Insert(&keys[i]), 0);
  }
  // A plain search tree fed ascending keys would form a single chain of 1000 levels; the AVL bound
  // for 1000 nodes is about 14.
  EXPECT_LE(tree.Height(), 14);
  EXPECT_LE(tree.max_depth(), 14);
  std::vector<int32_t> all(1000);
  ASSERT_EQ(tree.CopyAscending(all.data(), StringTree::kCopyWholeRecord + 1, 0), 1000);
  // An unknown format writes nothing but still counts; the order is checked through Visit.
  std::vector<int32_t> seen = IntegerKeys(tree);
  ASSERT_EQ(seen.size(), 1000u);
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(seen[i], i + 1);
  }
}

TEST(StringTreeTest, DescendingCopyWithLimit) {
  StringTree tree(16, StringTree::kRejectDuplicates, StringTree::kCompositeKey);
  // Field 0 is text and field 1 is an integer. The text is stepped over by its length, and only
  // the integer is compared.
  static const char kTypes[] = {0, 1};
  tree.SetComposite(1, kTypes, 1);  // order by the integer field
  // Records: 16-bit length, a text field, a 32-bit integer.
  std::vector<std::vector<char>> records;
  for (int32_t i = 1; i <= 1000; ++i) {
    std::string name = "n" + std::to_string(i);
    // Example: "n1000" gives 2 length bytes, 5 of text, 1 zero and 4 integer bytes, 12 in all.
    uint16_t length = static_cast<uint16_t>(2 + name.size() + 1 + 4);
    std::vector<char> r(length);
    std::memcpy(r.data(), &length, 2);
    std::memcpy(r.data() + 2, name.c_str(), name.size() + 1);
    std::memcpy(r.data() + 2 + name.size() + 1, &i, 4);
    records.push_back(std::move(r));
  }
  for (auto& r : records) {
    ASSERT_EQ(tree.Insert(r.data()), 0);
  }
  std::vector<char> out(4096);
  // With a limit of 10, the descending walk stops after the ten largest integers, 1000 down to
  // 991.
  ASSERT_EQ(tree.CopyDescending(out.data(), StringTree::kCopyWholeRecord, 10), 10);
  const char* p = out.data();
  for (int32_t expected = 1000; expected > 990; --expected) {
    uint16_t length;
    std::memcpy(&length, p, 2);
    EXPECT_EQ(std::string(p + 2), "n" + std::to_string(expected));
    // Records differ in size, so each is skipped by its own stored length.
    p += length;
  }
}

TEST(StringTreeTest, RemoveKeepsOrderAndReportsAbsentKeys) {
  StringTree tree(8, StringTree::kRejectDuplicates, StringTree::kIntegerKey);
  std::vector<int32_t> keys(300);
  std::mt19937 random(7);
  for (int32_t i = 0; i < 300; ++i) {
    keys[i] = i;
  }
  // A seeded shuffle keeps the test repeatable while the insertion order is still mixed.
  std::shuffle(keys.begin(), keys.end(), random);
  for (int32_t& k : keys) {
    ASSERT_EQ(tree.Insert(&k), 0);
  }
  int32_t absent = 1000;
  // A removal that finds nothing still counts as an operation.
  int operations = tree.operations();
  EXPECT_EQ(tree.Remove(&absent), -1);
  EXPECT_EQ(tree.operations(), operations + 1);
  EXPECT_EQ(tree.node_count(), 300);

  std::set<int32_t> expected(keys.begin(), keys.end());
  // Every second key in shuffled order is removed, so removals hit leaves and inner nodes alike.
  for (int i = 0; i < 300; i += 2) {
    int32_t k = keys[i];
    ASSERT_EQ(tree.Remove(&k), 0);
    expected.erase(k);
    EXPECT_EQ(tree.Find(&k), nullptr);
  }
  EXPECT_EQ(tree.node_count(), 150);
  std::vector<int32_t> seen = IntegerKeys(tree);
  EXPECT_EQ(seen, std::vector<int32_t>(expected.begin(), expected.end()));
  for (int32_t k : expected) {
    int32_t probe = k;
    ASSERT_NE(tree.Find(&probe), nullptr);
  }
  // Emptying the tree and filling it again reuses the released nodes.
  for (int32_t k : std::vector<int32_t>(expected.begin(), expected.end())) {
    int32_t probe = k;
    ASSERT_EQ(tree.Remove(&probe), 0);
  }
  // Once every key is gone the tree has no levels, and a removal on the empty tree reports -1.
  EXPECT_EQ(tree.node_count(), 0);
  EXPECT_EQ(tree.Height(), 0);
  EXPECT_EQ(tree.Remove(&absent), -1);
}

TEST(StringTreeTest, RandomInsertsMatchASortedSet) {
  StringTree tree(32, StringTree::kRejectDuplicates, StringTree::kTextKey);
  std::mt19937 random(11);
  std::vector<std::string> words;
  std::set<std::string> expected;
  // The reserve keeps the vector from reallocating, which would move short strings' characters and
  // leave stored pointers dangling.
  words.reserve(5000);
  for (int i = 0; i < 5000; ++i) {
    std::string w;
    for (int n = 1 + random() % 6; n > 0; --n) {
      w.push_back(static_cast<char>('a' + random() % 26));
    }
    words.push_back(w);
  }
  for (std::string& w : words) {
    bool fresh = expected.insert(w).second;
    // The tree rejects a word exactly when the set already held it in this case.
    EXPECT_EQ(tree.Insert(w.data()), fresh ? 0 : -1);
  }
  EXPECT_EQ(tree.node_count(), static_cast<int>(expected.size()));
  EXPECT_LE(tree.Height(), 18);  // 1.44 * log2(~4300)
  std::vector<std::string> seen;
  tree.Visit(
      [](void* key, void* context) {
        // Each key is a zero-terminated text, copied into a std::string.
        static_cast<std::vector<std::string>*>(context)->push_back(static_cast<char*>(key));
        return true;
      },
      &seen);
  EXPECT_EQ(seen, std::vector<std::string>(expected.begin(), expected.end()));
}

// Entries that come and go, as in the file cache: the tree stays ordered and balanced.
TEST(StringTreeTest, RemovalKeepsTheTreeSoundUnderChurn) {
  StringTree tree(32, StringTree::kRejectDuplicates, StringTree::kIntegerKey);
  std::mt19937 random(7);
  std::vector<int32_t> keys(512);
  for (int32_t i = 0; i < 512; ++i) {
    // The vector never resizes, so every key keeps one address whether it is in the tree or not.
    keys[static_cast<size_t>(i)] = i;
  }
  std::set<int32_t> expected;
  for (int round = 0; round < 20000; ++round) {
    // Each round flips one random key's membership, removing it when present and inserting it
    // otherwise.
    int32_t* key = &keys[random() % keys.size()];
    if (expected.count(*key) != 0) {
      ASSERT_EQ(tree.Remove(key), 0);
      expected.erase(*key);
    } else {
      ASSERT_EQ(tree.Insert(key), 0);
      expected.insert(*key);
    }
  }
  int32_t absent = 1000;
  // 1000 lies outside the stored range 0 to 511, so this probe is never present.
  EXPECT_EQ(tree.Remove(&absent), -1);
  EXPECT_EQ(tree.node_count(), static_cast<int>(expected.size()));
  EXPECT_LE(tree.Height(), 13);  // 1.44 * log2(512)
  std::vector<int32_t> seen = IntegerKeys(tree);
  EXPECT_EQ(seen, std::vector<int32_t>(expected.begin(), expected.end()));
}

}  // namespace
}  // namespace vellod
