#include "access/access_rules.h"

namespace vellod {

// Until the directory controls are checked, no control applies and nothing is refused.
int CheckDirectoryAccess(const SharedList<DirAccess>&, char*, HttpRequest&,
                         const ClientConnection&, DirControl*&, const SharedList<UserGroup>&) {
  return kAccessAllowed;
}

bool AuthenticateRequest(HttpRequest&, const SharedList<std::string>&,
                         const SharedList<UserGroup>&) {
  return false;
}

bool MatchAddressList(const SharedList<AddressRule>& rules, uint32_t address) {
  const auto* octets = reinterpret_cast<const uint8_t*>(&address);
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
