#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vellod {

struct LogFile;

// The data area of one log buffer: the lines it collects.
inline constexpr size_t kLogDataSize = 10010;

// Room in front of the data for the block line "#" + number + LF that the writer puts there, so
// that the block line and its lines leave in one write.
inline constexpr size_t kBlockLineRoom = 24;

// LogBuffer
//
// One pooled block of lines of one log. The head fields are cleared when the block is taken from
// the pool; the data area is not.
struct LogBuffer {
  LogFile* owner;   // the log whose lines these are
  char suffix[16];  // name suffix of the period that starts after these lines; empty otherwise
  int32_t length;   // bytes of lines in data()
  char area[kBlockLineRoom + kLogDataSize];  // room for the block line, then the lines

  char* data() { return area + kBlockLineRoom; }
};

// WriteLogBuffer()
//
// Appends `buffer`'s lines to its owner's current file, behind the block line "#" + `block_number`
// + LF. A file that has gone is created again and starts with the log's header line; a file that
// cannot be written for another reason is tried again for 2.5 s (OpenLogRetry(), message 1112
// when that fails). Afterwards the log moves on to the next period's file when the buffer carries
// a period suffix (also when the write failed; a new period of the same file name goes on in that
// file), or to the next sequence file when the size limit is reached. A buffer without lines
// writes nothing, not even its block line. Returns 1 when the block was written (its number is
// used), 0 for a buffer without lines, or -1 when the lines were lost (message 1120 with the path
// and the byte count). Called only by the thread that drains the queue.
int WriteLogBuffer(LogFile& log, LogBuffer& buffer, uint64_t block_number);

// StartLogPeriodFile()
//
// Creates `path` or empties it and writes `header_line` (may be empty) into it; when that fails,
// tries again as OpenLogRetry() does. Returns 0 or -1 (message 1112).
int StartLogPeriodFile(const std::string& path, const std::string& header_line);

}  // namespace vellod
