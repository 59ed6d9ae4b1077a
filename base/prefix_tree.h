#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellod {

// PrefixTree
//
// Texts compared without regard to case (ASCII), built once while a configuration loads and then
// only read: Longest() finds the longest stored key that begins a text in one pass over the text,
// however many keys there are. Keys are numbered from 0 in the order they were first added. Not
// locked: build it on one thread before others read it.
class PrefixTree {
 public:
  static constexpr int kNone = -1;

  PrefixTree();

  // Add()
  //
  // Stores `key` and returns its number; a key stored before (in any case) keeps its number.
  int Add(std::string_view key);

  // Longest()
  //
  // The number of the longest key that `text` begins with, or kNone. Allocates nothing.
  int Longest(std::string_view text) const;

  // Parent()
  //
  // The number of the longest key that is a proper prefix of key `key` (kNone when none is).
  int Parent(int key) const;

  // Key `key` as stored, folded to lower case.
  std::string_view Key(int key) const { return keys_[static_cast<size_t>(key)]; }
  int size() const { return static_cast<int>(keys_.size()); }

 private:
  struct Edge {
    char byte;  // folded to lower case
    uint32_t child;
  };
  struct Node {
    std::vector<Edge> edges;  // ordered by byte
    int key = kNone;
  };

  // The child of `node` for the folded `byte`, or 0 (the root is never a child).
  uint32_t Child(uint32_t node, char byte) const {
    const std::vector<Edge>& edges = nodes_[node].edges;
    if (edges.size() > 8) {
      return SearchChild(edges, byte);
    }
    // Most nodes of paths have one child or a few: a look at each is quicker than a search.
    for (const Edge& edge : edges) {
      if (edge.byte == byte) {
        return edge.child;
      }
    }
    return 0;
  }
  static uint32_t SearchChild(const std::vector<Edge>& edges, char byte);

  std::vector<Node> nodes_;  // nodes_[0] is the root, the empty text
  std::vector<std::string> keys_;  // by number, folded
};

}  // namespace vellod
