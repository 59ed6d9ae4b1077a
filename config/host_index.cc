#include "config/host_index.h"

#include <cstdint>

#include "base/text.h"

namespace vellod {

size_t HostIndex::FoldedHash::operator()(std::string_view text) const {
  // FNV-1a over the folded bytes: "Example.org" and "example.org" fall together.
  uint64_t hash = 14695981039346656037ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(LowerAscii(c));
    hash *= 1099511628211ull;
  }
  return static_cast<size_t>(hash);
}

bool HostIndex::FoldedEqual::operator()(std::string_view a, std::string_view b) const {
  return EqualsNoCase(a, b);
}

void HostIndex::Add(std::string_view name, int place) {
  places_.try_emplace(std::string(name), place);
}

int HostIndex::Find(std::string_view name) const {
  auto it = places_.find(name);
  return it != places_.end() ? it->second : kNone;
}

}  // namespace vellod
