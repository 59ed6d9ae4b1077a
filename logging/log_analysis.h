#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log_file_list.h"

namespace vellod {

// LogQuery
//
// What to analyse. `option`: 0-2 count requests, 3-5 sum bytes sent, per day of the month (0, 3),
// weekday (1, 4) or hour (2, 5); 21-28 list the most (odd) or least (even) frequent file names
// (21, 22), user agents (23, 24), referrers (25, 26) or users (27, 28). Dates shorter than 10
// characters mean none.
struct LogQuery {
  int option = 0;
  std::string_view start;
  std::string_view end;
  int top_count = 0;  // entries of a top list; 0 or less: 10
};

// TopEntry
//
// One value of a top list and how often it occurred.
struct TopEntry {
  std::string value;
  uint32_t count = 0;
};

// LogReport
//
// The result of one analysis.
struct LogReport {
  int option = 0;
  // Options 0-5: 31 day counters (day 1 first), 7 weekday counters (Monday first) or 24 hour
  // counters (hour 0 first). 64-bit: a month of bytes sent overflows 32 bits.
  std::vector<uint64_t> counters;
  // Options 21-28: at most top_count values in their order.
  std::vector<TopEntry> top;
  // Whether the start and end texts belong to the result: when no start date was given, and for
  // the weekday charts (1, 4), whose range widens to whole weeks.
  bool has_dates = false;
  std::string start_text;  // "01 Jan 2001", or the first 11 characters of a line's time
  std::string end_text;
  long weeks = 0;  // weeks of a weekday chart; 0 when not known
  long lines = 0;  // lines read over all files
};

// AnalyseLog()
//
// Reads the files of `log` (ListLogFiles()) for the period of `query` and counts as the option
// says. Fields are found by the labels of the format header lines ("#" lines holding "%") that the
// log writes at the top of its files: "Bytes Sent", "Time String", "Filename", "Remote User" and
// the braced names "User-Agent" and "Referer", compared without regard to case; each data line is
// cut with NextLogToken() and its date read with ParseLogDate(). With a start date the lines of
// other days are skipped (the end is the last second of the end date; without an end date there
// is no end); the weekday options widen the range to Monday through Sunday. Top-list values are cut
// at their first "?" and lose leading double quotes and white space; values compare without
// regard to case, and equal counts order alphabetically for the least-frequent lists and in
// reverse for the most-frequent ones; values longer than kMaxTopValue are cut.
//
// Returns 0 with `report` filled, or -1 with `error` holding one of the texts "Invalid start
// time specified", "Invalid end time specified", "Invalid Option specified for Log analysis \n",
// "Unable to access Logfile - <path>", "Required Log Information (<field>)  not available for this
// analysis[ Time String]", "Log format not proper for analysis at line no : <n>".
inline constexpr size_t kMaxTopValue = 994;
int AnalyseLog(const LogLocation& log, const LogQuery& query, LogReport& report,
               std::string& error);

}  // namespace vellod
