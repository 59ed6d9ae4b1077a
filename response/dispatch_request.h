#pragma once

#include <string_view>

#include "base/shared_list.h"
#include "config/config_records.h"
#include "config/redirect_index.h"
#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct HostConfig;
struct HandlerContext;
struct ClientConnection;
class NameResolver;

// DispatchRequest()
//
// Turns one parsed request into one reply. `host` is the virtual host chosen for the request (or
// the slot's configuration); `reply_area` is the free part of the receive buffer behind the
// received request, `reply_room` bytes long. Normalises the path in place (absolute form, query,
// percent-decoding, "." and ".." segments), applies the host's protections in order (path length,
// parent steps, directory controls, redirects, host address rules, module authentication), then
// serves a static file or runs the module the path or its extension names, and finally hands the
// request to the host's logs. Records the reply's `status` and `reply_bytes` in the request.
// Returns 0 for replies the server built itself, the module's result for module requests, or -1
// when the request failed before its reply (the connection must close). Afterwards the request's
// keep_alive tells whether the connection stays, unless the request was parked on the connection
// (connection.parked: an upload whose body is still arriving), which then answers and logs it.
int DispatchRequest(const HostConfig& host, int socket, HttpRequest& request, char* reply_area,
                    int reply_room, HandlerContext& slot, ClientConnection& connection);

// DispatchRefusal()
//
// Answers a request that the server refuses before dispatching it (its framing or syntax, an
// unknown method) with `status` from the error table, and logs it as the host logs every request.
// The connection stays when the request's keep_alive says so. Returns 0, or -1 when the send
// failed.
int DispatchRefusal(const HostConfig& host, int socket, HttpRequest& request, int status,
                    char* reply_area, int reply_room, HandlerContext& slot,
                    ClientConnection& connection);

// ParseParameters()
//
// Splits the query (or, without one, the body received so far, cut at content_length) into
// name/value pairs in place: the pairs are stored at the start of the reply area, `reply` and
// `reply_room` move past them, values are percent-decoded, names are not. A part without "=" ends
// the parsing. Fills params, param_count and param_text_length.
void ParseParameters(HttpRequest& request);

// ResolvePeer()
//
// Fills the connection's peer_address from its socket and, with `names`, its peer_name from what
// `names` knows of the address without waiting: the name, or an empty name when the address has
// none. peer_name stays null while `names` looks the address up. Returns 0, or the socket's error
// code (nothing changed then).
int ResolvePeer(ClientConnection& connection, NameResolver* names);

// FindRedirect()
//
// The target of the first rule (newest first) of the host's redirect rules, `rules` being the index
// of their list, whose pattern begins the directory part of `path` (the path without its last
// segment and leading "/"), compared without regard to case; nullptr when none matches.
const char* FindRedirect(const RedirectIndex& rules, std::string_view path);

}  // namespace vellod
