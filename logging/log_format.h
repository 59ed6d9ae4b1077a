#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_list.h"

namespace vellod {

// Labels of log fields hold at most this many characters.
inline constexpr size_t kMaxFieldLabel = 19;

// LogField
//
// One percent directive of a log format, with the texts written around its value.
struct LogField {
  std::string label;  // name for the log analysis; for "e" and "i" also the variable or header
  char directive = 0;
  std::string prefix;  // written before the value (empty: none)
  std::string suffix;  // written after the value (empty: none)
};

using LogFieldList = std::vector<LogField>;

// LogFormat
//
// One "logformat" line: a name and a format text of percent directives.
struct LogFormat {
  std::string name;
  std::string text;
  std::shared_ptr<const LogFieldList> fields;  // in format order; may be empty
};

// AddLogFormat()
//
// Takes the value of a "logformat" line: the name (first word), then the format text between
// double quotes (a backslash keeps a quote in the text). Puts the new format at the head of
// `formats` and returns 0; returns -1 after message 1308 (no name; no closing quote, then also
// message 1337 with "Quote Mismatch"). A text that does not start with a quote makes a format
// whose text is its name and which has no fields.
int AddLogFormat(std::string_view value, SharedList<LogFormat>& formats);

// ParseLogFormat()
//
// The fields of `text` in format order. Words (split at blanks and line feeds) without "%" are
// skipped; a "{" without "}" in a word makes the result empty, with no message and no labels.
// Directives with the label "Unknown" are collected and reported together as message 1308 (the
// list of "'x' " entries, " in log specs " and the text); their fields stay. Braced names are cut
// to kMaxFieldLabel characters. With `labels`, no fields are returned: each label followed by a
// comma is appended to `labels` instead.
LogFieldList ParseLogFormat(std::string_view text, std::string* labels = nullptr);

// FindLogFormat()
//
// The format named `name` (case-insensitive), or nullptr.
const LogFormat* FindLogFormat(const SharedList<LogFormat>& formats, std::string_view name);

}  // namespace vellod
