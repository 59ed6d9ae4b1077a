#include "server/server_state.h"

namespace vellod {

ServerState g_server;

}  // namespace vellod
