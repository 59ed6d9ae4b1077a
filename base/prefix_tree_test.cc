/*
 * Checks PrefixTree against hand-picked cases and against a brute-force scan. Keys are added,
 * texts are matched with Longest(), and Parent() is checked after each change. In the scan, the
 * expected number comes from Add(), which returns the existing number for a key already stored.
 */
#include "base/prefix_tree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/text.h"

namespace vellod {
namespace {

TEST(PrefixTreeTest, LongestKeyThatBeginsATextWithoutRegardToCase) {
  PrefixTree tree;
  const int doc = tree.Add("/doc");
  const int docs = tree.Add("/Docs/");
  const int root = tree.Add("/");
  EXPECT_EQ(tree.Add("/DOC"), doc);  // the same key in another case keeps its number
  EXPECT_EQ(tree.size(), 3);
  EXPECT_EQ(tree.Key(docs), "/docs/");

  struct Case {
    const char* text;
    int expected;
  };
  // With the keys "/doc", "/docs/" and "/", the text "/documents/" stops at "/doc", "/do" falls
  // back to "/", and "x/doc" begins with no key at all.
  const Case kCases[] = {
      {"/docs/a/", docs},   {"/DOCS/", docs},       {"/docs", doc},  {"/documents/", doc},
      {"/do", root},        {"/", root},            {"", PrefixTree::kNone},
      {"x/doc", PrefixTree::kNone},                  {"/doc", doc},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(tree.Longest(c.text), c.expected);
  }
  EXPECT_EQ(tree.Parent(docs), doc);
  EXPECT_EQ(tree.Parent(doc), root);
  EXPECT_EQ(tree.Parent(root), PrefixTree::kNone);
}

TEST(PrefixTreeTest, AnEmptyKeyBeginsEveryTextAndKeysAddedBetweenBecomeParents) {
  PrefixTree tree;
  const int deep = tree.Add("/a/b/c/");
  const int empty = tree.Add("");
  EXPECT_EQ(tree.Longest("zzz"), empty);
  EXPECT_EQ(tree.Parent(deep), empty);
  // Parent() is worked out at call time, so a key added between two others becomes the parent of
  // the deeper one.
  const int middle = tree.Add("/a/");
  EXPECT_EQ(tree.Parent(deep), middle);
  EXPECT_EQ(tree.Longest("/a/b/"), middle);
  EXPECT_EQ(tree.Longest("/a/b/c/d"), deep);
}

// Many children below one node (a search), bytes above 127, and a long chain.
TEST(PrefixTreeTest, WideAndDeepTreesAgreeWithAPlainWalk) {
  PrefixTree tree;
  std::vector<std::string> keys;
  for (int i = 0; i < 300; ++i) {
    std::string key = "/" + std::string(1, static_cast<char>(i % 256)) + std::to_string(i % 7);
    keys.push_back(key);
    tree.Add(key);
  }
  std::string chain;
  for (int i = 0; i < 100; ++i) {
    chain += "/s";
    keys.push_back(chain);
    tree.Add(chain);
  }
  std::vector<std::string> texts = keys;
  texts.push_back(chain + "/more");
  // The text is split into two literals so the 9 is not read as part of the hex escape; no key
  // begins this text.
  texts.push_back("/\xff" "9");
  for (const std::string& text : texts) {
    int expected = PrefixTree::kNone;
    size_t expected_length = 0;
    for (const std::string& key : keys) {
      // The >= picks the later of two equal-length matches, but such matches fold to the same key
      // and so share one number.
      if (StartsWithNoCase(text, key) && key.size() >= expected_length) {
        expected_length = key.size();
        expected = tree.Add(key);
      }
    }
    EXPECT_EQ(tree.Longest(text), expected) << text;
  }
}

}  // namespace
}  // namespace vellod
