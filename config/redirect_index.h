#pragma once

#include <string_view>
#include <vector>

#include "base/prefix_tree.h"
#include "base/shared_list.h"
#include "config/config_records.h"

namespace vellod {

// RedirectIndex
//
// A host's "redirect" rules by pattern, built once when its configuration loads: for a text it
// gives at once the first rule in list order (newest first) whose pattern begins the text,
// compared without regard to case. Refers to the rules; lives no longer than their list.
class RedirectIndex {
 public:
  explicit RedirectIndex(const SharedList<Redirect>& rules);

  // Find()
  //
  // The first rule of the list whose pattern is a prefix of `text`, or nullptr. Allocates nothing.
  const Redirect* Find(std::string_view text) const;

 private:
  PrefixTree patterns_;
  // By key of patterns_: the first rule in list order among those whose pattern is a prefix of
  // that key. Every pattern that begins a text begins the longest such pattern.
  std::vector<const Redirect*> first_;
};

}  // namespace vellod
