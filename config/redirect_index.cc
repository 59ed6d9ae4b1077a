/*
 * Settles, for every distinct pattern, the rule a text reaching that pattern gets: the earliest
 * rule in list order whose pattern is that pattern or one of its prefixes in patterns_.
 */
#include "config/redirect_index.h"

#include <algorithm>
#include <limits>
#include <numeric>

namespace vellod {

RedirectIndex::RedirectIndex(const SharedList<Redirect>& rules) {
  // Each pattern's first rule and its place in the list.
  std::vector<size_t> own_place;
  std::vector<const Redirect*> own_rule;
  size_t place = 0;
  for (const Redirect& rule : rules) {
    const size_t key = static_cast<size_t>(patterns_.Add(rule.pattern));
    // Only a pattern's first rule is kept; later rules of the same pattern can never come first.
    if (key == own_place.size()) {
      own_place.push_back(place);
      own_rule.push_back(&rule);
    }
    ++place;
  }
  // Shorter keys first, so that a key's parent is settled when the key compares with it.
  std::vector<int> order(own_place.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
    return patterns_.Key(a).size() < patterns_.Key(b).size();
  });
  std::vector<size_t> first_place(own_place.size(), std::numeric_limits<size_t>::max());
  first_.assign(own_place.size(), nullptr);
  for (int key : order) {
    const size_t k = static_cast<size_t>(key);
    first_place[k] = own_place[k];
    first_[k] = own_rule[k];
    const int parent = patterns_.Parent(key);
    // The parent already holds the earliest place along its own chain, so one comparison settles
    // the key; e.g. "/" at place 0 and "/docs" at place 1 give "/docs" the "/" rule.
    if (parent != PrefixTree::kNone && first_place[static_cast<size_t>(parent)] < first_place[k]) {
      first_place[k] = first_place[static_cast<size_t>(parent)];
      first_[k] = first_[static_cast<size_t>(parent)];
    }
  }
}

const Redirect* RedirectIndex::Find(std::string_view text) const {
  const int key = patterns_.Longest(text);
  return key != PrefixTree::kNone ? first_[static_cast<size_t>(key)] : nullptr;
}

}  // namespace vellod
