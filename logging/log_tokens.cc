/*
 * Reads back fields of written log lines. ParseLogDate() turns a day, a month name and a year into
 * the local midnight through mktime(). NextLogToken() splits a writable line in place into
 * blank-separated, quoted or bracketed fields, keeping its position in a LogTokenWalk between
 * calls. A walk must begin with a non-null line before it is continued.
 */
#include "logging/log_tokens.h"

#include <array>

#include "base/text.h"

namespace vellod {
namespace {

constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsDateSeparator(char c) { return c == ' ' || c == '-' || c == ':' || c == '/'; }

// The leading decimal number of `part`; false when it starts with no digit.
bool PartNumber(std::string_view part, int& value) {
  if (part.empty() || part[0] < '0' || part[0] > '9') {
    return false;
  }
  value = 0;
  for (char c : part) {
    // The cap holds the value at most 1000009 (100000 followed by one more digit), which keeps any
    // run of digits within int.
    if (c < '0' || c > '9' || value > 100000) {
      break;
    }
    value = value * 10 + (c - '0');
  }
  return true;
}

}  // namespace

time_t ParseLogDate(std::string_view text) {
  // Only 14 characters are read: "10/Oct/2000:13:55:36" becomes "10/Oct/2000:13", whose first
  // three parts are 10, Oct and 2000.
  text = text.substr(0, 14);
  std::string_view parts[3];
  int count = 0;
  size_t pos = 0;
  while (count < 3 && pos < text.size()) {
    // A run of separators counts as one, so "03  Jan 2001" still gives three parts.
    while (pos < text.size() && IsDateSeparator(text[pos])) {
      ++pos;
    }
    size_t end = pos;
    while (end < text.size() && !IsDateSeparator(text[end])) {
      ++end;
    }
    if (end > pos) {
      parts[count++] = text.substr(pos, end - pos);
    }
    pos = end;
  }
  int day = 0;
  int year = 0;
  if (count < 3 || !PartNumber(parts[0], day) || !PartNumber(parts[2], year)) {
    return -1;
  }
  int month = static_cast<int>(kMonths.size());  // an unknown name: the month after December
  for (size_t i = 0; i < kMonths.size(); ++i) {
    if (EqualsNoCase(parts[1], kMonths[i])) {
      month = static_cast<int>(i);
      break;
    }
  }
  // Hour, minute and second stay zero, which gives midnight, and tm_isdst -1 lets mktime() decide
  // daylight saving. mktime() normalises a month of 12 or a day past the end of its month.
  struct tm local {};
  local.tm_mday = day;
  local.tm_mon = month;
  local.tm_year = year - 1900;
  local.tm_isdst = -1;
  return ::mktime(&local);
}

char* NextLogToken(LogTokenWalk& walk, char* line) {
  char* at = line != nullptr ? line : walk.next;
  if (at == nullptr) {
    return nullptr;
  }
  while (*at == ' ' || *at == '\t') {
    ++at;
  }
  if (*at == '\0') {
    walk.next = nullptr;
    return nullptr;
  }
  // A quote or "[" opens a delimited field whose content starts right after it, and blanks inside
  // it belong to the field.
  char close = *at == '"' ? '"' : *at == '[' ? ']' : '\0';
  char* field = close != '\0' ? at + 1 : at;
  char* end = field;
  if (close != '\0') {
    while (*end != '\0' && *end != close) {
      ++end;
    }
  } else {
    while (*end != '\0' && *end != ' ' && *end != '\t') {
      ++end;
    }
  }
  // A field that ends at the zero byte leaves nothing to overwrite. Otherwise the delimiter or
  // blank becomes the end of the field, and the walk resumes after it: `a "b c" [d]` gives "a", "b
  // c" and "d".
  if (*end == '\0') {
    walk.next = nullptr;  // the line ends with this field
  } else {
    *end = '\0';
    walk.next = end + 1;
  }
  return field;
}

}  // namespace vellod
