// The dispatcher's lookups: the client's address and name, redirect rules, and the logs a
// finished request goes to.

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "base/text.h"
#include "config/server_config.h"
#include "http/client_connection.h"
#include "logging/log_file.h"
#include "logging/log_writer.h"
#include "platform/resolve.h"
#include "platform/socket.h"
#include "response/dispatch_request.h"
#include "response/handler_context.h"

namespace vellod {

int ResolvePeer(ClientConnection& connection, bool look_up_name) {
  uint32_t address = PeerAddress(connection.socket.get());
  if (address == 0 && connection.peer_address == 0) {
    return errno != 0 ? errno : ENOTCONN;
  }
  if (address != 0) {
    connection.peer_address = address;
  }
  if (look_up_name && connection.peer_name == nullptr) {
    std::string name;
    (void)ResolveName(connection.peer_address, name);  // no name: it stays empty
    connection.peer_name = std::make_unique<char[]>(name.size() + 1);
    std::memcpy(connection.peer_name.get(), name.c_str(), name.size() + 1);
  }
  return 0;
}

const char* FindRedirect(const SharedList<Redirect>& rules, std::string_view path) {
  size_t last = path.rfind('/');
  std::string_view directory =
      last == std::string_view::npos ? std::string_view() : path.substr(0, last);
  if (!directory.empty() && directory.front() == '/') {
    directory.remove_prefix(1);
  }
  for (const Redirect& rule : rules) {
    if (StartsWithNoCase(directory, rule.pattern)) {
      return rule.target.c_str();
    }
  }
  return nullptr;
}

}  // namespace vellod
