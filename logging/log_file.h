#pragma once

#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/shared_list.h"
#include "logging/log_format.h"

namespace vellod {

// Rotation kinds of a log.
inline constexpr uint8_t kRotateNone = 0;
inline constexpr uint8_t kRotateDaily = 1;
inline constexpr uint8_t kRotateWeekly = 2;
inline constexpr uint8_t kRotateMonthly = 3;

inline constexpr size_t kMaxLogPath = 99;

// LogFile
//
// One configured log ("access_log", "error_log", "referer_log", "browser_log") of one host. The
// loader fills it; the writer thread changes its size, sequence, period and current path.
struct LogFile {
  int slot = -1;            // the writer's buffer slot; -1: disabled, writes nothing
  int32_t max_size = 0;     // size rotation limit in bytes; 0: none
  int32_t flush_limit = 10000;
  int64_t file_size = 0;
  int file_count = 0;       // files in size rotation
  int sequence = 0;         // current file in size rotation
  time_t period_start = 0;  // current date-rotation period; 0: none
  time_t period_end = 0;
  std::string base_name;    // the path up to its first "."
  std::string current_path; // the file now written
  std::string format_text;  // the text of its format, or empty
  std::string header_line;  // "#" + format_text + CR LF, or empty without a format
  uint8_t rotation = kRotateNone;
  std::shared_ptr<const LogFieldList> fields;  // none without a format
};

// CreateLogFile()
//
// Builds the log of one log key from its `value` ([format name] path [rotation...]), the host's
// `formats` and its buffer size, creating or opening its first file and writing the header line.
// Relative paths resolve against `base_dir` (absolute paths ignore it); when the log's directory
// exists, `base_dir` becomes that directory, as the last directory entered. Messages 1111, 1309,
// 1313, 1314, 1315, 1333. A log that cannot work is returned disabled (slot -1).
std::shared_ptr<LogFile> CreateLogFile(std::string_view value, const SharedList<LogFormat>& formats,
                                       int buffer_size, std::string& base_dir);

// ComputeLogPeriod()
//
// The date-rotation period that holds `local` (a local broken-down time) as [start, end) seconds
// since 1970, and appends its suffix ("_d" day of year, "_w" day of year / 7, "_m" month from 0)
// to `suffix`.
void ComputeLogPeriod(const struct tm& local, uint8_t rotation, std::string& suffix,
                      time_t& start, time_t& end);

// NextLogSequence()
//
// The next file number 0 .. file_count - 1 from install_dir + "/config/logseq.dat" (4 bytes,
// little-endian), shared by every size-rotated log of the process.
int NextLogSequence(int file_count);

}  // namespace vellod
