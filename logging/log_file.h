#pragma once

#include <time.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/shared_list.h"
#include "logging/log_format.h"

namespace vellod {

// Rotation kinds of a log.
inline constexpr uint8_t kRotateNone = 0;
inline constexpr uint8_t kRotateDaily = 1;
inline constexpr uint8_t kRotateWeekly = 2;
inline constexpr uint8_t kRotateMonthly = 3;

// A log's base name and file name hold at most this many characters.
inline constexpr size_t kMaxLogPath = 99;

// LogFile
//
// One configured log ("access_log", "error_log", "referer_log", "browser_log") of one host. The
// loader fills it; the writer thread changes its size, sequence and current path, and handler
// threads its period (under the log lock). Releasing it writes its remaining lines first
// (FlushLogFile()), so it must outlive every thread that writes entries to it.
struct LogFile {
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  int slot = -1;         // the writer's buffer slot; -1: disabled, writes nothing
  int32_t max_size = 0;  // size rotation limit in bytes; 0: none
  int32_t flush_limit = 10000;
  int64_t file_size = 0;
  int file_count = 0;       // files in size rotation
  int sequence = 0;         // current file in size rotation
  time_t period_start = 0;  // current date-rotation period; 0: none; guarded by the log lock
  time_t period_end = 0;
  std::string base_name;     // the resolved path up to the first "." of its file name
  std::string current_path;  // the file now written (resolved)
  std::string format_text;   // the text of its format, or empty
  std::string header_line;   // "#" + format_text + CR LF, or empty without a format
  uint8_t rotation = kRotateNone;
  std::shared_ptr<const LogFieldList> fields;  // none without a format
  int queued_buffers = 0;     // buffers in the writer's queue; guarded by the log lock
  std::string sequence_file;  // the file numbers of size rotation come from; empty: none kept
};

// CreateLogFile()
//
// Builds the log of one log key from its `value` ([format name] path [rotation...]; words split at
// blanks, tabs, commas and line feeds) with the host's `formats` and its buffer size. With
// formats, the first word must name one of them (case-insensitive); without, the first word is the
// path. Rotation: "size" max [files] (K/M allowed; at least 1000 bytes, message 1313, and 2 files,
// message 1314), "daily", "weekly", "monthly". The log's base name is the path up to the first "."
// of its file name. A size-rotated log creates or empties base + sequence + ".log"; other logs
// open base [+ period suffix] + ".log" for appending, creating it when missing. Either way the
// header line ("#" + format text + CR LF) is written when the log has a format.
// Relative paths resolve against `base_dir` as it was on entry (absolute paths ignore it); when
// the log's directory exists, `base_dir` becomes that directory, as the last directory entered
// (message 1333 with the tested text when it does not; the log is kept). The process's current
// directory never changes.
// Returns the log, enabled (slot >= 0, with its buffer from RegisterLogFile()) or disabled (slot
// -1, writes nothing) after message 1309 (unknown format or no path), 1315 (unknown rotation word;
// the file is still opened) or 1111 (the file cannot be created or opened, or its base name or
// file name exceeds kMaxLogPath).
// `sequence_file` is the installation's sequence file of size rotation (see NextLogSequence()).
std::shared_ptr<LogFile> CreateLogFile(std::string_view value, const SharedList<LogFormat>& formats,
                                       int buffer_size, std::string& base_dir,
                                       std::string_view sequence_file = {});

// ComputeLogPeriod()
//
// The date-rotation period that holds `local` (a local broken-down time, normalised as mktime
// does) as [start, end) seconds since 1970, each a local midnight: daily that day; weekly from the
// Sunday on or before it for seven days; monthly from the 1st to the 1st of the next month. Appends
// its suffix ("_d" day of year from 1, "_w" day of year / 7, "_m" month from 0) to `suffix`. For
// kRotateNone (or an unknown kind) `start` and `end` become 0 and nothing is appended.
void ComputeLogPeriod(const struct tm& local, uint8_t rotation, std::string& suffix, time_t& start,
                      time_t& end);

// NextLogSequence()
//
// The next file number 0 .. file_count - 1 from `sequence_file`, the installation's
// "/config/logseq.dat" (4 bytes, a little-endian 32-bit number: the last number handed out plus
// one), shared by every size-rotated log of the process. A missing file is created holding 1 and
// gives 0; without a file name the numbers always start at 0. Thread-safe. Writes no message.
int NextLogSequence(std::string_view sequence_file, int file_count);

}  // namespace vellod
