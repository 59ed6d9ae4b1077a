#pragma once

#include <chrono>
#include <string_view>

#include "config/server_config.h"
#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct HandlerContext;
struct ClientConnection;

// How long a request waits for its client's name. A resolver that takes longer (a DNS server that
// does not answer: glibc asks again after 5 s) must not hold the request up for as long; the name
// usually comes in milliseconds.
inline constexpr std::chrono::milliseconds kPeerNameWait{2000};

// SetPeerName()
//
// Gives the connection its client's name, for its requests from now on; an empty name means the
// client has none (or it could not be found in time), and nothing is looked up for it again.
void SetPeerName(ClientConnection& connection, std::string_view name);

// ParkForPeerName()
//
// For a request whose client's name the handler's resolver (slot.names) is looking up: parks a
// copy of `request` (and of the receive buffer bytes its texts point into) on the connection, as a
// polled park. Once the resolver knows the name, or after kPeerNameWait, the connection gets the
// name (an empty one without it, so that its later requests do not wait again) and the copy is
// dispatched from the start, with the handler's scratch memory as its reply area; the dispatch
// answers and logs it. What the dispatch parks (an upload whose body is still arriving, log lines
// that wait for room) goes on inside this park; its keep_alive() is false while body bytes that
// nothing reads are left on the socket. `host` must outlive the park (the handler's
// configuration).
void ParkForPeerName(const HostConfig& host, const HttpRequest& request, HandlerContext& slot,
                     ClientConnection& connection);

}  // namespace vellod
