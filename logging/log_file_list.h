#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vellod {

struct LogFile;

// LogLocation
//
// Where the files of a log are: what a reader of the log needs of its LogFile, copied so that the
// reader holds nothing of a configuration that a restart may release meanwhile.
struct LogLocation {
  std::string base_name;     // the configured path up to the first "." of its file name
  std::string current_path;  // the file written now
  uint8_t rotation = 0;      // kRotateNone, kRotateDaily, kRotateWeekly, kRotateMonthly
  int32_t max_size = 0;      // size rotation when not 0
};

// LocationOf() copies the location of `log`.
LogLocation LocationOf(const LogFile& log);

// ListLogFiles()
//
// The files that hold the lines of `log`, in the order they were written, as full paths. A log
// without rotation has the one file `current_path`. A date-rotated log has the files of its
// directory named like its base name followed by "_d", "_w" or "_m", anything and ".log"; a
// size-rotated one those named base name, anything, ".log". They are ordered by their last
// modification, oldest first, since the name of a rotated file says nothing of its year and a
// reused or emptied file keeps its creation time. A file last written before `from` (when not 0)
// holds no line of the period and is left out; when `to` is not 0 the list ends with the first
// file written after `to`, which holds the period's last lines. Hidden names (beginning with ".")
// and what is not a regular file are never listed. An empty list when the directory cannot be
// read or nothing matches.
std::vector<std::string> ListLogFiles(const LogLocation& log, time_t from, time_t to);

}  // namespace vellod
