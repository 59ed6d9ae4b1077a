#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/prefix_tree.h"
#include "base/shared_list.h"
#include "config/config_records.h"

namespace vellod {

// DirAccessIndex
//
// A host's "dir_access" entries by path, built once when its configuration loads: for a directory
// it gives at once every entry whose path begins the directory (compared without regard to case,
// a plain prefix test), in the list's order (newest first), which is the order the access checks
// test them in. Entries without a control are left out. Refers to the entries; lives no longer
// than their list.
class DirAccessIndex {
 public:
  explicit DirAccessIndex(const SharedList<DirAccess>& entries);

  // Matches()
  //
  // The entries whose path is a prefix of `directory`, in list order; empty when none is. The
  // view lives as long as the index. Allocates nothing.
  std::span<const DirAccess* const> Matches(std::string_view directory) const;

 private:
  PrefixTree paths_;
  // By key of paths_: every entry whose path is a prefix of that key, in list order. Every path
  // that begins a directory begins the longest such path, so that key's list is the whole answer.
  std::vector<std::vector<const DirAccess*>> matches_;
};

}  // namespace vellod
