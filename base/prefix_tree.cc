/*
 * Stores keys folded to lower-case ASCII in a trie held as a vector of nodes, with node 0 as the
 * root. Each node keeps its edges sorted by byte, so a child is found by binary search. A child
 * index of 0 means "no child", since no edge points back at the root. Add gives each distinct key
 * a number, and Longest finds the number of the longest stored key that prefixes a text.
 */
#include "base/prefix_tree.h"

#include <algorithm>

#include "base/text.h"

namespace vellod {

PrefixTree::PrefixTree() : nodes_(1) {}

uint32_t PrefixTree::SearchChild(const std::vector<Edge>& edges, char byte) {
  auto it = std::lower_bound(edges.begin(), edges.end(), byte,
                             [](const Edge& edge, char b) { return edge.byte < b; });
  return it != edges.end() && it->byte == byte ? it->child : 0;
}

int PrefixTree::Add(std::string_view key) {
  uint32_t node = 0;
  for (char raw : key) {
    const char byte = LowerAscii(raw);
    uint32_t child = Child(node, byte);
    if (child == 0) {
      child = static_cast<uint32_t>(nodes_.size());
      std::vector<Edge>& edges = nodes_[node].edges;
      auto at = std::lower_bound(edges.begin(), edges.end(), byte,
                                 [](const Edge& edge, char b) { return edge.byte < b; });
      edges.insert(at, Edge{byte, child});
      nodes_.emplace_back();  // after the insert: `edges` refers into nodes_
    }
    node = child;
  }
  // A key added again in any mix of case returns its first number. The empty key lives on the
  // root.
  if (nodes_[node].key != kNone) {
    return nodes_[node].key;
  }
  const int number = size();
  nodes_[node].key = number;
  std::string folded(key);
  for (char& c : folded) {
    c = LowerAscii(c);
  }
  keys_.push_back(std::move(folded));
  return number;
}

int PrefixTree::Longest(std::string_view text) const {
  uint32_t node = 0;
  // Starts from the root's key, so a stored empty key matches any text.
  int longest = nodes_[0].key;
  for (char raw : text) {
    node = Child(node, LowerAscii(raw));
    if (node == 0) {
      break;
    }
    if (nodes_[node].key != kNone) {
      longest = nodes_[node].key;
    }
  }
  return longest;
}

int PrefixTree::Parent(int key) const {
  std::string_view text = Key(key);
  // The parent is the longest stored proper prefix: with keys "/a" and "/a/b", the parent of
  // "/a/b" is the number of "/a".
  return text.empty() ? kNone : Longest(text.substr(0, text.size() - 1));
}

}  // namespace vellod
