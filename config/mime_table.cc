#include "config/mime_table.h"

namespace vellod {

// Placeholders until the MIME table lands.
int LoadMimeTable(const std::string&) { return -1; }
const MimeEntry* FindMimeEntry(std::string_view) { return nullptr; }

}  // namespace vellod
