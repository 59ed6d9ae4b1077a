/*
 * Turns allow and deny words into four-octet address rules, and checks loaded records: whether an
 * address repeats across an allow and deny pair, and whether the groups a directory control names
 * exist. An address is the 32-bit value from LookupHostAddress or ConvertDottedIpv4, copied byte
 * for byte into the rule.
 */
#include "config/config_records.h"

#include <cstring>
#include <set>
#include <string>

#include "base/config_reader.h"
#include "platform/resolve.h"
#include "base/host_address.h"
#include "base/message_log.h"
#include "base/text.h"

namespace vellod {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Reads the four octets back as one integer, so a set can compare all of them in one key.
uint32_t AddressKey(const AddressRule& rule) {
  uint32_t key;
  std::memcpy(&key, rule.address, sizeof key);
  return key;
}

}  // namespace

bool ParseAddress(std::string_view word, AddressRule& rule) {
  if (word.empty()) {
    return false;
  }
  uint32_t address;
  if (IsAsciiLetter(word.front())) {
    address = LookupHostAddress(word);
    // 0 is the lookup's failure value, so no rule is made.
    if (address == 0) {
      return false;
    }
  } else {
    // Anything that is not a dotted address becomes 255.255.255.255, so "*" matches every client.
    // The octets are kept exactly as converted.
    address = ConvertDottedIpv4(std::string(word));
  }
  static_assert(sizeof rule.address == sizeof address);
  std::memcpy(rule.address, &address, sizeof address);
  return true;
}

void ParseAddressList(std::string_view value, SharedList<AddressRule>& list) {
  for (std::string_view word = NextWord(value); !word.empty(); word = NextWord(value)) {
    AddressRule rule;
    if (ParseAddress(word, rule)) {
      list.PushFront(rule);
    }
  }
}

bool HasRepeatedAddress(const SharedList<AddressRule>& allow, const SharedList<AddressRule>& deny) {
  std::set<uint32_t> seen;
  for (const SharedList<AddressRule>* list : {&allow, &deny}) {
    for (const AddressRule& rule : *list) {
      // insert fails when the key is already present, which catches repeats within one list and
      // across both.
      if (!seen.insert(AddressKey(rule)).second) {
        return true;
      }
    }
  }
  return false;
}

bool CheckGroupNames(const DirControl& control, const SharedList<UserGroup>& groups) {
  for (const std::string& wanted : control.groups) {
    bool found = false;
    for (const UserGroup& group : groups) {
      if (EqualsNoCase(TextOf(group.name), wanted)) {
        found = true;
        break;
      }
    }
    if (!found) {
      LogMessage(kMsgGroupMissing, wanted);
      return false;
    }
  }
  return true;
}

}  // namespace vellod
