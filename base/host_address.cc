#include "base/host_address.h"

#include <string>

#include "platform/resolve.h"
#include "base/message_log.h"

namespace vellod {

uint32_t LookupHostAddress(std::string_view name) {
  uint32_t address = 0;
  SysResult resolved = ResolveIpv4(std::string(name), address);
  // 0.0.0.0 is no host's address, and 0 is this function's sign of failure.
  if (!resolved.ok() || address == 0) {
    LogMessage(kMsgHostNotResolved, name);
    return 0;
  }
  return address;
}

}  // namespace vellod
