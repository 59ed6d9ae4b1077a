#include "response/dispatch_request.h"

#include <cstring>
#include <span>
#include <string_view>

#include "config/server_config.h"
#include "engine/handler_slot.h"
#include "engine/http_request.h"
#include "response/error_replies.h"
#include "response/html_escape.h"
#include "response/send_data.h"

namespace vellod {
namespace {

// Room for the escaped path of the reply text.
constexpr size_t kPathTextSize = 2048;

}  // namespace

// Every request is answered 404 until routing exists: the reply names the requested path.
int DispatchRequest(const ServerConfig& host, int socket, HttpRequest& request, char* reply_area,
                    int reply_room, HandlerSlot& slot, ClientConnection& connection) {
  request.server_port = connection.port;
  request.socket = socket;
  request.client_address = connection.peer_address;
  request.client_name = connection.peer_name.get();
  request.listen_entry = const_cast<ListenEntry*>(connection.listen_entry);
  request.server_name = host.server_name != nullptr
                            ? const_cast<char*>(host.server_name->servername.c_str())
                            : nullptr;

  std::string_view path = request.uri != nullptr ? request.uri : "";
  path = path.substr(0, path.find('?'));
  char path_text[kPathTextSize];
  size_t length = HtmlEscape(path, std::span<char>(path_text, sizeof path_text - 1));
  path_text[length] = '\0';

  request.status = 404;
  try {
    int sent = SendStatusReply(&slot, request, socket, 404, reply_area, reply_room, path_text,
                               &connection);
    request.reply_bytes = sent > 0 ? sent : 0;
    return sent < 0 ? -1 : 0;
  } catch (const SendFailure&) {
    request.keep_alive = 0;
    return -1;
  }
}

}  // namespace vellod
