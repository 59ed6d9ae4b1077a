#pragma once

#include <string>
#include <string_view>

namespace vellod {

struct HandlerSlot;
struct HttpService;

// HttpListener()
//
// The HTTP listener thread of one start: opens every address of the service's listen table, starts
// the handler threads of its handler table, accepts and hands connections over until its run
// state becomes non-zero, then stops its handlers. Ends early, leaving the reason in the service's
// start_error, when it cannot open its addresses.
void HttpListener(HttpService& service);

// CloseSlotConnections()
//
// After the slot's handler thread has ended: closes every socket still in its socket_set (a failed
// close writes message 1112), returns its connections to their pool and leaves the slot empty.
void CloseSlotConnections(HandlerSlot& slot);

}  // namespace vellod
