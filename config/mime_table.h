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
// Reads the MIME table file at `path` and makes it the process's table. Returns 0, or -1 when the
// file cannot be read (the previous table stays) or a line has no content type (message 1301 with
// the extension; the entries before it form the new table). Superseded tables are kept until the
// process ends, since requests may still hold their entries.
int LoadMimeTable(const std::string& path);

// FindMimeEntry()
//
// The entry for `extension` (the text after a file name's last dot), case-insensitive; the entry
// read last wins. nullptr for an empty extension, an unknown one, or when no table is loaded.
const MimeEntry* FindMimeEntry(std::string_view extension);

}  // namespace vellod
