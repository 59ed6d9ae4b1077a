#pragma once

#include <cstdint>
#include <string_view>

namespace vellod {

// LookupHostAddress()
//
// The IPv4 address of a host name or dotted address, in network order (first octet in the lowest
// byte of memory), or 0 when it cannot be resolved: then message 1317 has been written with the
// name. Dotted addresses and names under ".invalid" never reach DNS; other names may block for the
// resolver's time-out.
uint32_t LookupHostAddress(std::string_view name);

}  // namespace vellod
