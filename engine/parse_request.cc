#include "engine/parse_request.h"

namespace vellod {

// Placeholder until the parser lands.
char* ParseRequest(HttpRequest&, char*) { return nullptr; }

}  // namespace vellod
