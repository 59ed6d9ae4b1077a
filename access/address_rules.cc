#include <cstring>

#include "access/access_rules.h"

namespace vellod {

bool MatchAddressList(const SharedList<AddressRule>& rules, uint32_t address) {
  // Network order: the first octet is the first byte in memory.
  uint8_t octets[4];
  std::memcpy(octets, &address, sizeof octets);
  for (const AddressRule& rule : rules) {
    bool match = true;
    for (int i = 0; i < 4; ++i) {
      match = match && (rule.address[i] == 255 || rule.address[i] == octets[i]);
    }
    if (match) {
      return true;
    }
  }
  return false;
}

}  // namespace vellod
