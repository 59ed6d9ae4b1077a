#pragma once

// Helpers of the access tests: a base64 encoder for building Authorization values and a host of
// directory controls, bindings and user groups assembled in code.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/config_records.h"
#include "config/dir_access_index.h"
#include "config/user_group_index.h"
#include "base/shared_list.h"
#include "base/text.h"

namespace vellod {

// Base64()
//
// The padded base64 text of `bytes` (RFC 4648 alphabet).
inline std::string Base64(std::string_view bytes) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) {
      value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    }
    if (i + 2 < bytes.size()) {
      value |= static_cast<unsigned char>(bytes[i + 2]);
    }
    out += kAlphabet[value >> 18 & 63];
    out += kAlphabet[value >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[value >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[value & 63] : '=';
  }
  return out;
}

// BasicAuthorization()
//
// "Basic " followed by the base64 text of "user:password" (or of any other bytes).
inline std::string BasicAuthorization(std::string_view credentials) {
  return "Basic " + Base64(credentials);
}

// AddressOf()
//
// The IPv4 address a.b.c.d in network order, as a connection's peer_address holds it.
inline uint32_t AddressOf(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t octets[4] = {a, b, c, d};
  uint32_t address = 0;
  std::memcpy(&address, octets, sizeof address);
  return address;
}

inline AddressRule Rule(uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return {{a, b, c, d}}; }

// TestHost
//
// The access records of one host. Lists are given in walk order (head first) and pushed in
// reverse, as the loader leaves them.
struct TestHost {
  struct ControlSpec {
    const char* name;
    uint32_t exclude = 0;
    std::vector<std::string> groups = {};
    std::vector<AddressRule> allow = {};
    std::vector<AddressRule> deny = {};
  };

  DirControl& AddControl(const ControlSpec& spec) {
    DirControl& control = controls.PushFront();
    CopyText(control.name, spec.name);
    control.exclude = spec.exclude;
    for (auto it = spec.groups.rbegin(); it != spec.groups.rend(); ++it) {
      control.groups.PushFront(*it);
    }
    for (auto it = spec.allow.rbegin(); it != spec.allow.rend(); ++it) {
      control.allow.PushFront(*it);
    }
    for (auto it = spec.deny.rbegin(); it != spec.deny.rend(); ++it) {
      control.deny.PushFront(*it);
    }
    return control;
  }

  // Binds paths to controls, the first pair at the head of the list.
  void Bind(std::initializer_list<std::pair<const char*, DirControl*>> bindings) {
    std::vector<std::pair<const char*, DirControl*>> all(bindings);
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      DirAccess& entry = access.PushFront();
      entry.path = it->first;
      entry.control = it->second;
    }
  }

  // A group with members given as {user, password}, the first member at the head; the group
  // goes to the head of the groups, as the latest read.
  void AddGroup(const char* name, std::vector<std::pair<std::string, std::string>> members) {
    UserGroup& group = groups.PushFront();
    CopyText(group.name, name);
    for (auto it = members.rbegin(); it != members.rend(); ++it) {
      group.members.PushFront(GroupMember{it->first, it->second});
    }
  }

  // The index of the bindings as they stand, as the loader builds it.
  DirAccessIndex Index() const { return DirAccessIndex(access); }
  UserGroupIndex GroupIndex() const { return UserGroupIndex(groups); }

  SharedList<DirControl> controls;
  SharedList<DirAccess> access;
  SharedList<UserGroup> groups;
};

}  // namespace vellod
