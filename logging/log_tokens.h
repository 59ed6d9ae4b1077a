#pragma once

#include <time.h>

#include <string_view>

namespace vellod {

// ParseLogDate()
//
// The local midnight (seconds since 1970) of the date at the start of `text`: its first 14
// characters split at blanks, "-", ":" and "/" give the day, the month name and the year
// ("10/Oct/2000:13:55:36 -0700", "03 Jan 2001"). Month names are "Jan" ... "Dec" without regard
// to case; any other name counts as the month after December, which is January of the next year.
// Days beyond their month roll over as the calendar does. Returns a negative value when a day or
// a year without digits, or fewer than three parts, leave no date.
time_t ParseLogDate(std::string_view text);

// LogTokenWalk
//
// Where NextLogToken() goes on in the line it walks.
struct LogTokenWalk {
  char* next = nullptr;
};

// NextLogToken()
//
// The next field of a log line: a non-null `line` (zero-terminated, writable) starts a new walk,
// null continues `walk`. Blanks and tabs are passed over. A field beginning with a double quote
// runs to the next double quote, one beginning with "[" to the next "]", both without their
// delimiters (one without its closing delimiter runs to the end of the line); any other field runs
// to the next blank or tab. The character that ends the field becomes a zero byte and the walk
// goes on behind it. Returns nullptr when the line has no further field.
char* NextLogToken(LogTokenWalk& walk, char* line);

}  // namespace vellod
