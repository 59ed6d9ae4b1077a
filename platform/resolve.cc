/*
 * Converts between IPv4 addresses, in network order, and host names. ResolveIpv4 tries numeric
 * parsing before getaddrinfo and answers names under the reserved invalid domain without a lookup.
 * ResolveName does the reverse lookup through getnameinfo, and ConvertDottedIpv4 only parses.
 */
#include "platform/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vellod {
namespace {

// Names of the reserved "invalid" domain never exist; resolvers are meant to answer them at once.
bool IsReservedInvalidName(const std::string& name) {
  static constexpr char kDomain[] = "invalid";
  constexpr size_t kLength = sizeof kDomain - 1;
  size_t end = name.size();
  if (end > 0 && name[end - 1] == '.') {
    --end;  // a fully qualified "name.invalid."
  }
  if (end < kLength || ::strncasecmp(name.data() + end - kLength, kDomain, kLength) != 0) {
    return false;
  }
  // For "host.invalid." the trailing dot is dropped, end is 12, the last seven characters match
  // case-insensitively and name[4] is a dot, so it is reserved; "notinvalid" fails because name[2]
  // is 't'.
  return end == kLength || name[end - kLength - 1] == '.';
}

struct AddrInfoFree {
  void operator()(addrinfo* list) const { ::freeaddrinfo(list); }
};

}  // namespace

SysResult ResolveIpv4(const std::string& name, uint32_t& address) {
  address = 0;
  // An embedded NUL is refused because c_str() would cut the name short and resolve a different
  // one.
  if (name.empty() || name.find('\0') != std::string::npos || IsReservedInvalidName(name)) {
    return {-1, EAI_NONAME};
  }
  in_addr numeric{};
  // inet_aton returns nonzero on success and accepts short forms such as "127.1".
  if (::inet_aton(name.c_str(), &numeric) != 0) {
    address = numeric.s_addr;
    return {0, 0};
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &raw);
  if (rc != 0) {
    // With EAI_SYSTEM the reason is in errno. If errno is 0, EAI_SYSTEM itself is returned, so a
    // failure never reports error 0.
    int error = rc == EAI_SYSTEM ? errno : rc;
    return {-1, error != 0 ? error : EAI_SYSTEM};
  }
  // From here the list is freed on every return, including the loop's early success.
  std::unique_ptr<addrinfo, AddrInfoFree> list(raw);
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next) {
    // The length check keeps memcpy from reading past a shorter address. The first AF_INET entry
    // wins.
    if (entry->ai_family == AF_INET && entry->ai_addr != nullptr &&
        entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in in{};
      std::memcpy(&in, entry->ai_addr, sizeof in);
      address = in.sin_addr.s_addr;
      return {0, 0};
    }
  }
  return {-1, EAI_NONAME};
}

uint32_t ConvertDottedIpv4(const std::string& text) {
  in_addr numeric{};
  if (text.find('\0') != std::string::npos || ::inet_aton(text.c_str(), &numeric) == 0) {
    return 0xFFFFFFFFu;
  }
  return numeric.s_addr;
}

SysResult ResolveName(uint32_t address, std::string& name) {
  name.clear();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_addr.s_addr = address;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes getnameinfo fail instead of returning the dotted address when no name
  // exists.
  int result = ::getnameinfo(reinterpret_cast<const sockaddr*>(&peer), sizeof peer, host,
                             sizeof host, nullptr, 0, NI_NAMEREQD);
  if (result != 0) {
    return {-1, result == EAI_SYSTEM ? errno : result};
  }
  name = host;
  return {0, 0};
}

}  // namespace vellod
