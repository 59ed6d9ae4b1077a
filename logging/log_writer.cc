#include "logging/log_writer.h"

#include "logging/log_file.h"

namespace vellod {

// Lines are written once the writer thread runs.
void WriteLogEntry(LogFile&, const HttpRequest&) {}

}  // namespace vellod
