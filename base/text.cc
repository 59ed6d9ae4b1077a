/*
 * Implements the two out-of-line ASCII case-insensitive helpers, a three-way ordering and a
 * substring search, both folding only A-Z.
 */
#include "base/text.h"

namespace vellod {

int CompareNoCase(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(LowerAscii(a[i]));
    auto y = static_cast<unsigned char>(LowerAscii(b[i]));
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  if (a.size() == b.size()) {
    return 0;
  }
  return a.size() < b.size() ? -1 : 1;
}

bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.empty()) {
    return true;
  }
  // Writing the bound as i + part.size() <= text.size() avoids unsigned underflow, so a part
  // longer than the text runs no iteration.
  for (size_t i = 0; i + part.size() <= text.size(); ++i) {
    if (EqualsNoCase(text.substr(i, part.size()), part)) {
      return true;
    }
  }
  return false;
}

}  // namespace vellod
