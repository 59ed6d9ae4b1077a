// The writer's file operations: appending a buffer of lines to a log's file and moving a log on
// to its next period or sequence file.

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/message_log.h"
#include "logging/log_buffer.h"
#include "logging/log_file.h"
#include "platform/files.h"

namespace vellod {
namespace {

constexpr int kOpenAttempts = 25;
constexpr auto kOpenPause = std::chrono::milliseconds(100);

// OpenLogRetry(): a file that is there but cannot be written (held, out of descriptors, no room)
// often can be a moment later. Tries `attempt` up to 25 times, 100 ms apart; after the last
// failure writes the system error text (message 1112).
template <typename Attempt>
SysResult OpenLogRetry(Attempt attempt) {
  SysResult result;
  for (int i = 0; i < kOpenAttempts; ++i) {
    result = attempt();
    if (result.ok()) {
      return result;
    }
    std::this_thread::sleep_for(kOpenPause);
  }
  LogSystemError(result.error);
  return result;
}

// The block line goes right in front of the data, so both leave in one write. Returns the bytes
// from the block line to the end of the lines.
std::string_view BlockBytes(LogBuffer& buffer, uint64_t block_number) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, block_number);
  size_t count = static_cast<size_t>(end - digits);
  char* start = buffer.data() - (count + 2);
  start[0] = '#';
  std::copy(digits, end, start + 1);
  start[count + 1] = '\n';
  return std::string_view(start, count + 2 + static_cast<size_t>(buffer.length));
}

// Appends `bytes` to the log's current file. A file that has gone (deleted or moved away while
// the server runs) is created again, starting with the header line.
bool AppendBlock(const LogFile& log, std::string_view bytes) {
  const std::string& path = log.current_path;
  SysResult appended = AppendToFile(path, bytes, false);
  if (appended.ok()) {
    return true;
  }
  if (appended.error == ENOENT) {
    if (!AppendToFile(path, log.header_line, true).ok()) {
      return false;  // its directory has gone too
    }
    if (AppendToFile(path, bytes, false).ok()) {
      return true;
    }
  }
  return OpenLogRetry([&] { return AppendToFile(path, bytes, false); }).ok();
}

void ReadFileSize(LogFile& log) {
  FileStatus status;
  SysResult read = StatusOfPath(log.current_path.c_str(), status);
  if (!read.ok()) {
    LogSystemError(read.error);
    return;
  }
  log.file_size = status.size;
}

}  // namespace

int StartLogPeriodFile(const std::string& path, const std::string& header_line) {
  if (WriteWholeFile(path, header_line).ok()) {
    return 0;
  }
  return OpenLogRetry([&] { return WriteWholeFile(path, header_line); }).ok() ? 0 : -1;
}

int WriteLogBuffer(LogFile& log, LogBuffer& buffer, uint64_t block_number) {
  // A buffer without lines only carries a period change.
  const bool has_lines = buffer.length > 0;
  const bool written = !has_lines || AppendBlock(log, BlockBytes(buffer, block_number));
  if (!written) {
    LogMessage(kMsgLogLinesLost, log.current_path, buffer.length);
  } else if (has_lines) {
    ReadFileSize(log);
  }
  if (buffer.suffix[0] != '\0') {
    // The lines of the old period went to the old file; the log moves on even when they were
    // lost, so that the new period's lines never land in the old period's file. A new period
    // whose name is the old one's (two weeks can share a week number) goes on in the same file
    // rather than emptying it.
    std::string path = log.base_name + buffer.suffix + ".log";
    if (path != log.current_path) {
      log.current_path = std::move(path);
      (void)StartLogPeriodFile(log.current_path, log.header_line);
      log.file_size = static_cast<int64_t>(log.header_line.size());
    }
    buffer.suffix[0] = '\0';
  } else if (written && log.max_size != 0 && log.file_size + buffer.length >= log.max_size) {
    // The next buffer would take the file beyond its limit: on to the next file of the ring.
    log.sequence = NextLogSequence(log.sequence_file, log.file_count);
    log.current_path = log.base_name + std::to_string(log.sequence) + ".log";
    (void)StartLogPeriodFile(log.current_path, log.header_line);
    log.file_size = 0;
  }
  if (!written) {
    return -1;
  }
  return has_lines ? 1 : 0;
}

}  // namespace vellod
