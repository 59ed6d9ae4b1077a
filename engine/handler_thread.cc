#include "engine/handler_thread.h"

namespace vellod {

// Placeholder until the handler thread lands.
void HandlerThread(HandlerSlot&) {}

}  // namespace vellod
