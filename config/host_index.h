#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/folded_hash.h"

namespace vellod {

// HostIndex
//
// Virtual host names, compared without regard to case, each with the place of the first host of
// that name in the main record's list (newest first), built once when the configuration loads.
class HostIndex {
 public:
  static constexpr int kNone = -1;

  // Add()
  //
  // Records `name` at `place` unless the name (in any case) is there already.
  void Add(std::string_view name, int place);

  // Find()
  //
  // The place recorded for `name`, or kNone. Allocates nothing.
  int Find(std::string_view name) const;

  size_t size() const { return places_.size(); }

  // Whether some recorded name holds a ":" (and so could equal a Host value with its port).
  bool has_name_with_colon() const { return has_name_with_colon_; }

 private:
  bool has_name_with_colon_ = false;
  std::unordered_map<std::string, int, FoldedHash, FoldedEqual> places_;
};

}  // namespace vellod
