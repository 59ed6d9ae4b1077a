/*
 * Lists the key-value lines of a configuration text on an admin page, filtered by virtual host.
 * SplitLine cuts each line into its first word and the trimmed rest. ShowConfigLines walks the
 * lines with one flag, `inside`, which is set while it passes through the block of a host other
 * than the one asked for and is cleared at that block's closing key.
 */
#include "admin/config_show.h"

#include <string>

#include "admin/admin_page.h"
#include "admin/config_edit.h"
#include "base/text.h"
#include "response/error_replies.h"

namespace vellod {
namespace {

bool IsKeySeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ','; }

struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// Example: " key  a b " gives begin 1 and end 4, so the key is "key"; the rest after one separator
// is " a b ", which is trimmed to "a b".
KeyValue SplitLine(std::string_view line) {
  size_t begin = 0;
  while (begin < line.size() && IsKeySeparator(line[begin])) {
    ++begin;
  }
  size_t end = begin;
  while (end < line.size() && !IsKeySeparator(line[end])) {
    ++end;
  }
  KeyValue split{line.substr(begin, end - begin), {}};
  if (end < line.size()) {
    std::string_view value = line.substr(end + 1);  // after the key and one separator
    size_t first = value.find_first_not_of(' ');
    size_t last = value.find_last_not_of(' ');
    // Only blanks are trimmed, so a second tab after the key stays in the value; a rest of blanks
    // only gives an empty value.
    split.value = first == std::string_view::npos ? std::string_view()
                                                  : value.substr(first, last - first + 1);
  }
  return split;
}

}  // namespace

void ShowConfigLines(std::string_view text, const ShowFilter& filter, AdminPage& page) {
  std::string line;
  bool inside = false;  // within a block of another virtual host
  while (ReadTextLine(line, text) == 0) {
    KeyValue split = SplitLine(line);
    if (split.key.empty()) {
      continue;
    }
    bool shown;
    // The closing "/virtualhost" line of a skipped block is hidden as well, because `shown` is set
    // before `inside` is cleared.
    if (inside) {
      shown = false;
      inside = !StartsWithNoCase(split.key, "/virtualhost");
    } else if (!StartsWithNoCase(split.key, "virtualhost")) {
      shown = true;
    } else if (EqualsNoCase(split.value, filter.host)) {
      shown = true;  // the host asked for: its lines follow as ordinary ones
    } else {
      inside = true;
      // Only the opening line of another host can appear, and only when the filter lists host
      // lines.
      shown = filter.host_lines;
    }
    if (shown) {
      page.AppendScript(split.key);
      page.Append(" ");
      page.AppendScript(split.value);
      page.Append(std::string_view(&kRowEnd, 1));
    }
  }
}

}  // namespace vellod
