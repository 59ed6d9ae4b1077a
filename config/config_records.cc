#include "config/config_records.h"

namespace vellod {

// Placeholders until the records land.
bool ParseAddress(std::string_view, AddressRule&) { return false; }
void ParseAddressList(std::string_view, SharedList<AddressRule>&) {}
bool HasRepeatedAddress(const SharedList<AddressRule>&, const SharedList<AddressRule>&) {
  return false;
}
bool CheckGroupNames(const DirControl&, const SharedList<UserGroup>&) { return true; }

}  // namespace vellod
