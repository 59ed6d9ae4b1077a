#pragma once

#include "engine/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct LogFile;

// WriteLogEntry()
//
// Formats the request's line for `log` and queues it for the log writer thread. Writes nothing
// for a disabled log (slot -1).
void WriteLogEntry(LogFile& log, const HttpRequest& request);

}  // namespace vellod
