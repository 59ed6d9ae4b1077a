#pragma once

#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/folded_hash.h"
#include "base/shared_list.h"
#include "config/config_records.h"

namespace vellod {

// UserGroupIndex
//
// A host's user groups by name and, within each, the members by user name (both compared without
// regard to case), built once when its configuration loads. Only the first group of a name in the
// list (the newest) is found, and a user's members keep their list order. Refers to the groups;
// lives no longer than their list.
class UserGroupIndex {
 public:
  UserGroupIndex() = default;
  explicit UserGroupIndex(const SharedList<UserGroup>& groups);

  // Members()
  //
  // The members named `user` of the first group named `group`, in list order; empty when there is
  // no such group or member. The view lives as long as the index. Allocates nothing.
  std::span<const GroupMember* const> Members(std::string_view group, std::string_view user) const;

  // Whether a group named `group` exists.
  bool HasGroup(std::string_view group) const { return places_.contains(group); }

 private:
  using MemberTable =
      std::unordered_map<std::string, std::vector<const GroupMember*>, FoldedHash, FoldedEqual>;
  std::unordered_map<std::string, size_t, FoldedHash, FoldedEqual> places_;  // into members_
  std::vector<MemberTable> members_;
};

// NoUserGroups()
//
// An index without groups, for a host that has none: nobody signs in against it.
const UserGroupIndex& NoUserGroups();

}  // namespace vellod
