#pragma once

#include <time.h>

#include <string>
#include <vector>

namespace vellod {

struct LogFile;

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
std::vector<std::string> ListLogFiles(const LogFile& log, time_t from, time_t to);

}  // namespace vellod
