#pragma once

#include <cstdint>
#include <string>

#include "platform/sys_result.h"

namespace vellod {

// ResolveIpv4()
//
// Resolves a host name or a dotted address to one IPv4 address in network order, stored in
// `address` (0 on failure). A dotted address (also the short forms "127.1" and the like) converts
// without asking the resolver; names under the reserved ".invalid" domain fail at once, never
// reaching DNS. Other names go through getaddrinfo (AF_INET), which may block for the resolver's
// time-out. On failure `error` is the getaddrinfo code (EAI_*, negative), or the errno when the
// resolver reports a system error.
SysResult ResolveIpv4(const std::string& name, uint32_t& address);

// ResolveName()
//
// The host name of the IPv4 `address` (network order) through the resolver (getnameinfo, which may
// block for its time-out). Fails, leaving `name` empty, when the address has no name.
SysResult ResolveName(uint32_t address, std::string& name);

// ConvertDottedIpv4()
//
// The dotted address `text` in network order, as inet_aton reads it (one to four parts, decimal,
// octal or hexadecimal); 0xFFFFFFFF (255.255.255.255) when the text is not an address.
uint32_t ConvertDottedIpv4(const std::string& text);

}  // namespace vellod
