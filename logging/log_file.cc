#include "logging/log_file.h"

#include <cstdint>
#include <ctime>
#include <mutex>

#include "base/config_reader.h"
#include "base/message_log.h"
#include "base/text.h"
#include "logging/log_writer.h"
#include "platform/files.h"

namespace vellod {
namespace {

// The loader and the writer both take sequence numbers; one at a time keeps the file consistent.
std::mutex g_sequence_lock;

constexpr int32_t kMinRotationSize = 1000;
constexpr int32_t kMinRotationFiles = 2;
constexpr int32_t kDefaultFlushLimit = 10000;

// `path` as the process sees it: absolute paths as they stand, others below `base_dir`.
std::string ResolvePath(std::string_view path, const std::string& base_dir) {
  if ((!path.empty() && path.front() == '/') || base_dir.empty()) {
    return std::string(path);
  }
  return base_dir + "/" + std::string(path);
}

// The directory part of a log path that must exist: up to the last "/", or up to the last
// backslash when one follows that "/". A path without "/" is tested whole. A file directly in the
// root directory tests the root.
std::string_view DirectoryPart(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) {
    return path;
  }
  size_t backslash = path.rfind('\\');
  if (backslash != std::string_view::npos && backslash > slash) {
    return path.substr(0, backslash);
  }
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The path up to the first "." of its file name. Dots in directory names ("example.com/logs")
// are part of the directory, not the start of an extension.
std::string_view StemOf(std::string_view path) {
  size_t name_start = path.rfind('/');
  name_start = name_start == std::string_view::npos ? 0 : name_start + 1;
  size_t dot = path.find('.', name_start);
  return dot == std::string_view::npos ? path : path.substr(0, dot);
}

// Tests the log's directory; when it exists it becomes the last directory entered.
void EnterLogDirectory(std::string_view path, std::string& base_dir) {
  std::string_view tested = DirectoryPart(path);
  std::string resolved = ResolvePath(tested, base_dir);
  if (!IsDirectory(resolved)) {
    LogMessage(kMsgLogDirectory, tested);
    return;
  }
  base_dir = std::move(resolved);
}

std::shared_ptr<LogFile> Disabled(std::shared_ptr<LogFile> log) {
  log->slot = -1;
  return log;
}

// A name that does not fit the log's path bound is refused rather than shortened into another
// file's name.
bool PathFits(const std::string& path) {
  if (path.size() <= kMaxLogPath) {
    return true;
  }
  LogMessage(kMsgLogFileOpenFailed, path);
  return false;
}

// Reads the rotation words after the path. Returns false for an unknown word (message 1315).
bool ParseRotation(std::string_view rest, LogFile& log) {
  std::string_view word = NextWord(rest);
  if (word.empty()) {
    return true;
  }
  if (EqualsNoCase(word, "size")) {
    log.max_size = ParseSize(nullptr, NextWord(rest));
    if (log.max_size < kMinRotationSize) {
      log.max_size = kMinRotationSize;
      LogMessage(kMsgLogSizeRaised, log.base_name);
    }
    log.file_count = ParseSize(nullptr, NextWord(rest));
    if (log.file_count < kMinRotationFiles) {
      log.file_count = kMinRotationFiles;
      LogMessage(kMsgLogCountRaised, log.base_name);
    }
  } else if (EqualsNoCase(word, "daily")) {
    log.rotation = kRotateDaily;
  } else if (EqualsNoCase(word, "weekly")) {
    log.rotation = kRotateWeekly;
  } else if (EqualsNoCase(word, "monthly")) {
    log.rotation = kRotateMonthly;
  } else {
    LogMessage(kMsgLogRotation, word);
    return false;
  }
  return true;
}

// Size rotation starts a fresh file with the next sequence number. Returns false when the file
// cannot be created (message 1111) or its name is too long.
bool StartSizeRotatedFile(LogFile& log, int buffer_size) {
  log.sequence = NextLogSequence(log.sequence_file, log.file_count);
  log.current_path = log.base_name + std::to_string(log.sequence) + ".log";
  if (log.max_size < buffer_size) {
    log.flush_limit = log.max_size + 1;
  }
  if (!PathFits(log.current_path)) {
    return false;
  }
  if (!WriteWholeFile(log.current_path, log.header_line).ok()) {
    LogMessage(kMsgLogFileOpenFailed, log.current_path);
    return false;
  }
  return true;
}

// Other logs append to the file of their current period (or their only file), creating it when
// missing; the header line goes in either way.
bool OpenAppendedFile(LogFile& log) {
  log.current_path = log.base_name;
  if (log.rotation != kRotateNone) {
    time_t now = std::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    ComputeLogPeriod(local, log.rotation, log.current_path, log.period_start, log.period_end);
  }
  log.current_path += ".log";
  if (!PathFits(log.current_path)) {
    return false;
  }
  if (!AppendToFile(log.current_path, log.header_line, true).ok()) {
    LogMessage(kMsgLogFileOpenFailed, log.current_path);
    return false;
  }
  return true;
}

// Midnight at the start of `day` (a local date, normalised as mktime does), with its weekday and
// day of the year filled in.
time_t Midnight(struct tm& day) {
  day.tm_hour = 0;
  day.tm_min = 0;
  day.tm_sec = 0;
  day.tm_isdst = -1;
  return std::mktime(&day);
}

}  // namespace

LogFile::~LogFile() { FlushLogFile(*this); }

std::shared_ptr<LogFile> CreateLogFile(std::string_view value, const SharedList<LogFormat>& formats,
                                       int buffer_size, std::string& base_dir,
                                       std::string_view sequence_file) {
  auto log = std::make_shared<LogFile>();
  log->sequence_file = std::string(sequence_file);
  log->flush_limit = kDefaultFlushLimit;
  std::string_view rest = value;
  if (!formats.empty()) {
    const LogFormat* format = FindLogFormat(formats, NextWord(rest));
    if (format == nullptr) {
      LogMessage(kMsgLogDefinition, value);
      return Disabled(std::move(log));
    }
    log->format_text = format->text;
    log->fields = format->fields;
    log->header_line = "#" + log->format_text + "\r\n";
  }
  std::string_view path = NextWord(rest);
  if (path.empty()) {
    LogMessage(kMsgLogDefinition, value);
    return Disabled(std::move(log));
  }
  // Relative names belong to the directory the loader was in when it met this line.
  log->base_name = ResolvePath(StemOf(path), base_dir);
  EnterLogDirectory(path, base_dir);
  if (!PathFits(log->base_name)) {
    return Disabled(std::move(log));
  }
  bool enabled = ParseRotation(rest, *log);
  bool opened =
      log->max_size > 0 ? StartSizeRotatedFile(*log, buffer_size) : OpenAppendedFile(*log);
  if (!enabled || !opened) {
    return Disabled(std::move(log));
  }
  RegisterLogFile(*log);
  return log;
}

void ComputeLogPeriod(const struct tm& local, uint8_t rotation, std::string& suffix, time_t& start,
                      time_t& end) {
  struct tm day = local;
  (void)std::mktime(&day);  // normalises the whole time first, so an hour past 23 moves the date
  (void)Midnight(day);      // fills in tm_yday and tm_wday of the date
  int day_of_year = day.tm_yday + 1;
  struct tm first = day;
  struct tm next = day;
  switch (rotation) {
    case kRotateDaily:
      next.tm_mday += 1;
      suffix += "_d" + std::to_string(day_of_year);
      break;
    case kRotateWeekly:
      first.tm_mday -= day.tm_wday;
      next.tm_mday = first.tm_mday + 7;
      suffix += "_w" + std::to_string(day_of_year / 7);
      break;
    case kRotateMonthly:
      first.tm_mday = 1;
      next.tm_mday = 1;
      next.tm_mon += 1;
      suffix += "_m" + std::to_string(day.tm_mon);
      break;
    default:
      start = 0;
      end = 0;
      return;
  }
  start = Midnight(first);
  end = Midnight(next);
}

int NextLogSequence(std::string_view sequence_file, int file_count) {
  if (sequence_file.empty()) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_sequence_lock);
  std::string path(sequence_file);
  std::string bytes;
  auto encode = [](int32_t value) {
    auto u = static_cast<uint32_t>(value);
    const char le[4] = {static_cast<char>(u & 0xff), static_cast<char>((u >> 8) & 0xff),
                        static_cast<char>((u >> 16) & 0xff), static_cast<char>((u >> 24) & 0xff)};
    return std::string(le, 4);
  };
  if (!ReadWholeFile(path, bytes).ok()) {
    (void)WriteWholeFile(path, encode(1));
    return 0;
  }
  int64_t last = 0;  // a short file counts as a fresh start
  if (bytes.size() >= 4) {
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) {
      u = (u << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
    }
    last = static_cast<int32_t>(u);
  }
  int64_t next = last + 1;
  // A damaged file never yields a number outside 0 .. file_count - 1.
  if (next > file_count || next < 1) {
    next = 1;
  }
  (void)WriteWholeFile(path, encode(static_cast<int32_t>(next)));
  return static_cast<int>(next - 1);
}

}  // namespace vellod
