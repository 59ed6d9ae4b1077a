/*
 * Maps host names to their list places and notes whether any name holds a colon.
 */
#include "config/host_index.h"

namespace vellod {

void HostIndex::Add(std::string_view name, int place) {
  has_name_with_colon_ = has_name_with_colon_ || name.find(':') != std::string_view::npos;
  // try_emplace keeps an existing name's place.
  places_.try_emplace(std::string(name), place);
}

int HostIndex::Find(std::string_view name) const {
  auto it = places_.find(name);
  return it != places_.end() ? it->second : kNone;
}

}  // namespace vellod
