#pragma once

namespace vellod {

struct HandlerSlot;

// HandlerThread()
//
// The body of one handler thread: polls the slot's sockets, receives and frames requests, parses
// them, hands them to the dispatcher and keeps or closes their connections, until run_state tells
// it to stop (the administration handler only at shutdown). Owns its receive buffer and request
// record for its whole life.
void HandlerThread(HandlerSlot& slot);

}  // namespace vellod
