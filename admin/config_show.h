#pragma once

#include <string_view>

namespace vellod {

class AdminPage;

// ShowFilter
//
// Which lines of a configuration text "show" lists: those outside virtual host blocks, and the
// block of `host` as ordinary lines (an empty `host` matches a "virtualhost" line without a name).
// With `host_lines`, the first line of every other block is listed as well (the page that lists
// the virtual hosts); their other lines never are.
struct ShowFilter {
  std::string_view host;
  bool host_lines = false;
};

// ShowConfigLines()
//
// Appends the lines of `text` (read as ReadTextLine() reads them) that `filter` lets through to
// `page`, each as its key (the first word; separators blank, tab, line feed, comma), one blank,
// its value (the rest after the key and one separator, blanks trimmed at both ends) and kRowEnd.
// Key and value are escaped for a script string. Lines without a word are passed over.
void ShowConfigLines(std::string_view text, const ShowFilter& filter, AdminPage& page);

}  // namespace vellod
