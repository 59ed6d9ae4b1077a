// The dispatcher's lookups: the client's address and name, redirect rules, and the logs a
// finished request goes to.

#include <cerrno>
#include <string>

#include "base/text.h"
#include "config/server_config.h"
#include "http/client_connection.h"
#include "logging/log_file.h"
#include "logging/log_writer.h"
#include "platform/socket.h"
#include "response/dispatch_request.h"
#include "response/handler_context.h"
#include "response/name_resolver.h"
#include "response/peer_name_park.h"

namespace vellod {

// The name comes from the resolver's cache, never from a look-up on the handler thread: a
// resolver that takes seconds would hold every other client of the handler for as long.
int ResolvePeer(ClientConnection& connection, NameResolver* names) {
  uint32_t address = PeerAddress(connection.socket.get());
  if (address == 0 && connection.peer_address == 0) {
    return errno != 0 ? errno : ENOTCONN;
  }
  if (address != 0) {
    connection.peer_address = address;
  }
  if (names != nullptr && connection.peer_name == nullptr) {
    std::string name;
    if (names->Find(connection.peer_address, name) != NameAnswer::kPending) {
      SetPeerName(connection, name);  // no name: it stays empty
    }
  }
  return 0;
}

const char* FindRedirect(const RedirectIndex& rules, std::string_view path) {
  size_t last = path.rfind('/');
  std::string_view directory =
      last == std::string_view::npos ? std::string_view() : path.substr(0, last);
  if (!directory.empty() && directory.front() == '/') {
    directory.remove_prefix(1);
  }
  const Redirect* rule = rules.Find(directory);
  return rule != nullptr ? rule->target.c_str() : nullptr;
}

}  // namespace vellod
