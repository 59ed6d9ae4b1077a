#include "response/dispatch_request.h"

namespace vellod {

// Placeholder until the dispatcher lands.
int DispatchRequest(const ServerConfig&, int, HttpRequest&, char*, int, HandlerSlot&,
                    ClientConnection&) {
  return 0;
}

}  // namespace vellod
