#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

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

 private:
  struct FoldedHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const;
  };
  struct FoldedEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };

  std::unordered_map<std::string, int, FoldedHash, FoldedEqual> places_;
};

}  // namespace vellod
