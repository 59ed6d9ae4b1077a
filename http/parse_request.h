#pragma once

#include "http/http_request.h"

namespace vellod {

// ParseRequest()
//
// Fills the header fields of `request` from the header text at `buffer` (zero-terminated where the
// final "\r\n\r\n" began), cutting names and values in place with zero bytes; copies nothing.
// Sets request_time and date from the cached clock. Returns the request target (also in `uri`), or
// nullptr when the request line has no blank (the caller reports message 1118 and closes).
char* ParseRequest(HttpRequest& request, char* buffer);

}  // namespace vellod
