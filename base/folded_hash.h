#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"

namespace vellod {

// FoldedHash / FoldedEqual
//
// Hash and equality of texts without regard to case (ASCII), for hash tables of names that are
// looked up by a string_view without making a string of it (both are transparent).
struct FoldedHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const {
    // FNV-1a over the folded bytes: "Example.org" and "example.org" fall together.
    uint64_t hash = 14695981039346656037ull;
    for (char c : text) {
      hash ^= static_cast<unsigned char>(LowerAscii(c));
      hash *= 1099511628211ull;
    }
    return static_cast<size_t>(hash);
  }
};

struct FoldedEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return EqualsNoCase(a, b); }
};

}  // namespace vellod
