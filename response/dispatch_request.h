#pragma once

#include "engine/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct ServerConfig;
struct HandlerSlot;
struct ClientConnection;

// DispatchRequest()
//
// Turns one parsed request into one reply. `host` is the virtual host chosen for the request (or
// the slot's configuration); `reply_area` is the free part of the receive buffer behind the
// received request, `reply_room` bytes long. Records the reply's `status` and `reply_bytes` in the
// request. Returns 0 for a reply the server built itself, or -1 when the reply could not be sent
// (a failed send is absorbed here, never thrown). Afterwards the request's keep_alive tells
// whether the connection stays.
int DispatchRequest(const ServerConfig& host, int socket, HttpRequest& request, char* reply_area,
                    int reply_room, HandlerSlot& slot, ClientConnection& connection);

}  // namespace vellod
