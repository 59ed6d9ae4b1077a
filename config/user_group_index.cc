/*
 * Indexes user groups by name. Each new group name maps to the position of its own table in
 * members_, and that table maps user names to pointers at the group's members, so Members()
 * answers with two hash lookups and copies nothing.
 */
#include "config/user_group_index.h"

namespace vellod {

UserGroupIndex::UserGroupIndex(const SharedList<UserGroup>& groups) {
  for (const UserGroup& group : groups) {
    // members_.size() is the index that the table appended below will take. It is stored only when
    // the name is new.
    auto [place, added] = places_.try_emplace(std::string(TextOf(group.name)), members_.size());
    if (!added) {
      continue;  // a later group of the same name is never reached
    }
    MemberTable& table = members_.emplace_back();
    for (const GroupMember& member : group.members) {
      table[member.user].push_back(&member);
    }
  }
}

std::span<const GroupMember* const> UserGroupIndex::Members(std::string_view group,
                                                            std::string_view user) const {
  auto place = places_.find(group);
  if (place == places_.end()) {
    return {};
  }
  const MemberTable& table = members_[place->second];
  auto members = table.find(user);
  if (members == table.end()) {
    return {};
  }
  return members->second;
}

const UserGroupIndex& NoUserGroups() {
  static const UserGroupIndex empty;
  return empty;
}

}  // namespace vellod
