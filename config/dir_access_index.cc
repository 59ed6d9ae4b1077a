/*
 * Builds, for each distinct dir_access path, the list of every controlled entry whose path is a
 * prefix of it, so a lookup is one longest-prefix search in paths_ plus a read of that key's list.
 * Each key's list is its parent's finished list merged with its own entries by place, which keeps
 * list order.
 */
#include "config/dir_access_index.h"

#include <algorithm>
#include <iterator>
#include <numeric>
#include <utility>

namespace vellod {

DirAccessIndex::DirAccessIndex(const SharedList<DirAccess>& entries) {
  // Each key's own entries, with their places in the list.
  std::vector<std::vector<std::pair<size_t, const DirAccess*>>> own;
  size_t place = 0;
  for (const DirAccess& entry : entries) {
    ++place;
    // Entries without a control still use up a place number but are never indexed.
    if (entry.control == nullptr) {
      continue;
    }
    const size_t key = static_cast<size_t>(paths_.Add(entry.path));
    if (key == own.size()) {
      own.emplace_back();
    }
    own[key].emplace_back(place, &entry);
  }
  // Shorter keys first, so that a key's parent has its whole list when the key takes it over.
  std::vector<int> order(own.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
    return paths_.Key(a).size() < paths_.Key(b).size();
  });
  std::vector<std::vector<std::pair<size_t, const DirAccess*>>> placed(own.size());
  for (int key : order) {
    const auto& mine = own[static_cast<size_t>(key)];
    auto& list = placed[static_cast<size_t>(key)];
    const int parent = paths_.Parent(key);
    if (parent == PrefixTree::kNone) {
      list = mine;
      continue;
    }
    const auto& inherited = placed[static_cast<size_t>(parent)];
    list.reserve(inherited.size() + mine.size());
    // Both inputs are ascending by place and places are unique, so the pairs compare on place
    // alone; e.g. parent [(2,B)] and own [(1,A),(3,C)] give [(1,A),(2,B),(3,C)].
    std::merge(inherited.begin(), inherited.end(), mine.begin(), mine.end(),
               std::back_inserter(list));
  }
  matches_.resize(placed.size());
  for (size_t key = 0; key < placed.size(); ++key) {
    matches_[key].reserve(placed[key].size());
    for (const auto& [unused, entry] : placed[key]) {
      matches_[key].push_back(entry);
    }
  }
}

std::span<const DirAccess* const> DirAccessIndex::Matches(std::string_view directory) const {
  const int key = paths_.Longest(directory);
  if (key == PrefixTree::kNone) {
    return {};
  }
  return matches_[static_cast<size_t>(key)];
}

}  // namespace vellod
