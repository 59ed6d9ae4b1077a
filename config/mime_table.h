#pragma once

#include <string>
#include <string_view>

namespace vellod {

// MimeEntry
//
// One line of the MIME table file. The texts live in the loaded file text, kept with the table.
struct MimeEntry {
  std::string_view extension;
  std::string_view type;
  std::string_view icon;         // empty: none
  std::string_view description;  // empty: none (kept only from 2 characters on)
  const MimeEntry* next = nullptr;
};

// LoadMimeTable()
//
// Reads the MIME table file at `path` with ReadConfigText and makes it the process's table. Each
// line: extension, content type, optional icon (words split at blanks, tabs and commas), then the
// rest of the line, leading blanks skipped, as the description when it has at least 2 characters.
// A line without words is skipped; in a bucket (first character case-folded, AND 63) the entry read
// last comes first. Returns 0, or -1 when the file cannot be read (ReadConfigText's console line
// and message 1112; the previous table stays) or a line has no content type (message 1301 with
// the extension; loading stops and the entries before it form the new table). The new table is
// published whole, so a concurrent FindMimeEntry sees the old or the new table, never a part.
// Superseded tables are kept until the process ends, since requests may still hold their entries.
int LoadMimeTable(const std::string& path);

// FindMimeEntry()
//
// The entry for `extension` (the text after a file name's last dot), case-insensitive; the entry
// read last wins. nullptr for an empty extension, an unknown one, or when no table is loaded. The
// entry stays valid until the process ends. Lock-free; writes no message.
const MimeEntry* FindMimeEntry(std::string_view extension);

}  // namespace vellod
