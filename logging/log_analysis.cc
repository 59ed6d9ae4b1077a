#include "logging/log_analysis.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cstring>
#include <memory>

#include "base/block_pool.h"
#include "base/string_tree.h"
#include "base/text.h"
#include "logging/log_file_list.h"
#include "logging/log_format.h"
#include "logging/log_tokens.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace vellod {
namespace {

constexpr time_t kDay = 86400;
constexpr size_t kReadSize = 1 << 20;  // bytes read from a log file at a time
constexpr int kValueBlockSize = 1000;  // top-list values are kept in blocks of this size
constexpr int kDefaultTopCount = 10;

bool IsChartOption(int option) { return option >= 0 && option <= 5; }
bool IsTopOption(int option) { return option >= 21 && option <= 28; }
bool IsWeekdayOption(int option) { return option == 1 || option == 4; }

// The label of the field an option counts, as the error text names it.
std::string_view NeededField(int option) {
  if (IsChartOption(option)) {
    return "bytes sent";
  }
  switch (option) {
    case 21:
    case 22:
      return "filename";
    case 23:
    case 24:
      return "User-Agent";
    case 25:
    case 26:
      return "Referer";
    default:
      return "Remote User";
  }
}

// Whole days from `earlier` to `later`, both local midnights: a day of a clock change has 23 or
// 25 hours.
long WholeDays(time_t later, time_t earlier) {
  return std::lround(static_cast<double>(later - earlier) / static_cast<double>(kDay));
}

// The local midnight `days` days after the local midnight `midnight`.
time_t AddDays(time_t midnight, int days) {
  struct tm local {};
  ::localtime_r(&midnight, &local);
  local.tm_mday += days;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  return ::mktime(&local);
}

int WeekdayOf(time_t t) {
  struct tm local {};
  ::localtime_r(&t, &local);
  return local.tm_wday;  // 0 Sunday
}

time_t MondayOf(time_t midnight) { return AddDays(midnight, -((WeekdayOf(midnight) + 6) % 7)); }

std::string DayText(time_t midnight) {
  struct tm local {};
  ::localtime_r(&midnight, &local);
  char text[32];
  size_t n = std::strftime(text, sizeof text, "%d %b %Y", &local);
  return std::string(text, n);
}

// The number in the two characters at `at` of `text` ("07", "7/"), or -1.
int TwoDigitNumber(std::string_view text, size_t at) {
  if (at >= text.size() || text[at] < '0' || text[at] > '9') {
    return -1;
  }
  int value = text[at] - '0';
  if (at + 1 < text.size() && text[at + 1] >= '0' && text[at + 1] <= '9') {
    value = value * 10 + (text[at + 1] - '0');
  }
  return value;
}

uint64_t LeadingCount(const char* text) {
  uint64_t value = 0;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    ++text;
  }
  return value;
}

// TopCounter
//
// Counts values without regard to case: a StringTree counting its duplicates over keys stored
// back to back in blocks of a BlockPool, each key its text, a zero byte and its 32-bit count.
class TopCounter {
 public:
  void Count(std::string_view value) {
    value = value.substr(0, kMaxTopValue);
    size_t need = value.size() + 1 + sizeof(int32_t);
    if (block_ == nullptr || static_cast<size_t>(kValueBlockSize) - used_ < need) {
      block_ = static_cast<char*>(pool_.Take());
      used_ = 0;
    }
    char* key = block_ + used_;
    std::memcpy(key, value.data(), value.size());
    key[value.size()] = '\0';
    const int32_t one = 1;
    std::memcpy(key + value.size() + 1, &one, sizeof one);
    if (tree_.Insert(key) == 0) {
      used_ += need;  // a new value keeps its place; a repeated one was counted by the tree
    }
  }

  std::vector<TopEntry> Ordered(bool most_first, size_t limit) const {
    std::vector<TopEntry> all;
    all.reserve(static_cast<size_t>(tree_.node_count()));
    tree_.Visit(
        [](void* key, void* context) {
          auto* list = static_cast<std::vector<TopEntry>*>(context);
          const char* text = static_cast<const char*>(key);
          size_t length = std::strlen(text);
          int32_t count = 0;
          std::memcpy(&count, text + length + 1, sizeof count);
          list->push_back(TopEntry{std::string(text, length), static_cast<uint32_t>(count)});
          return true;
        },
        &all);
    // The tree visits in ascending order of the values: a stable sort by count keeps it among
    // equal counts, and the most-frequent list is that order reversed.
    std::stable_sort(all.begin(), all.end(),
                     [](const TopEntry& a, const TopEntry& b) { return a.count < b.count; });
    if (most_first) {
      std::reverse(all.begin(), all.end());
    }
    if (all.size() > limit) {
      all.resize(limit);
    }
    return all;
  }

 private:
  BlockPool pool_{16, 64, kValueBlockSize};
  StringTree tree_{256, StringTree::kCountDuplicates, StringTree::kTextKey};
  char* block_ = nullptr;
  size_t used_ = 0;
};

class Analysis {
 public:
  Analysis(const LogQuery& query, LogReport& report, std::string& error)
      : query_(query), report_(report), error_(error) {}

  // The period of the query; false after the error text of a bad date.
  bool SetPeriod() {
    const int option = query_.option;
    if (query_.start.size() >= 10) {
      start_ = ParseLogDate(query_.start);
      if (start_ < 0) {
        error_ = "Invalid start time specified";
        return false;
      }
      has_start_ = true;
      if (IsWeekdayOption(option)) {
        start_ = MondayOf(start_);
        report_.start_text = DayText(start_);
      } else {
        report_.start_text = std::string(query_.start);
      }
      week_start_ = start_;
    }
    if (query_.end.size() >= 10) {
      end_ = ParseLogDate(query_.end);
      if (end_ < 0) {
        error_ = "Invalid end time specified";
        return false;
      }
      has_end_ = true;
      if (IsWeekdayOption(option)) {
        end_ = AddDays(end_, (7 - WeekdayOf(end_)) % 7);
        report_.end_text = DayText(end_);
        if (has_start_) {
          report_.weeks = (WholeDays(end_, start_) + 1) / 7;
        }
      } else {
        report_.end_text = std::string(query_.end);
      }
      end_ += kDay - 1;  // the end date's last second
    }
    return true;
  }

  int ReadFile(const std::string& path, const LogLocation& log) {
    UniqueFd fd;
    if (!OpenForReading(path.c_str(), fd).ok()) {
      return FailToAccess(log);
    }
    FileStatus status;
    if (!StatusOfFd(fd.get(), status).ok() || !status.is_regular) {
      return FailToAccess(log);
    }
    if (buffer_ == nullptr) {
      buffer_ = std::make_unique<char[]>(kReadSize + 1);
    }
    char* buffer = buffer_.get();
    size_t held = 0;          // bytes of an unfinished line at the buffer's start
    bool skipping = false;    // the rest of a line longer than the buffer is passed over
    for (;;) {
      SysResult read = ReadFully(fd.get(), buffer + held, kReadSize - held);
      if (!read.ok()) {
        return FailToAccess(log);
      }
      size_t total = held + static_cast<size_t>(read.value);
      bool at_end = static_cast<size_t>(read.value) < kReadSize - held;
      size_t begin = 0;
      for (;;) {
        auto* newline = static_cast<char*>(std::memchr(buffer + begin, '\n', total - begin));
        if (newline == nullptr) {
          break;
        }
        size_t end = static_cast<size_t>(newline - buffer);
        if (!skipping && TakeLine(buffer + begin, end - begin) != 0) {
          return -1;
        }
        skipping = false;
        begin = end + 1;
      }
      held = total - begin;
      if (at_end) {
        if (held > 0 && !skipping && TakeLine(buffer + begin, held) != 0) {
          return -1;
        }
        return 0;
      }
      if (held == kReadSize) {
        // A line longer than the buffer is no line of any format the server writes: it is
        // counted and passed over.
        if (!skipping) {
          ++report_.lines;
        }
        skipping = true;
        held = 0;
      } else if (held > 0) {
        std::memmove(buffer, buffer + begin, held);
      }
    }
  }

  void Finish() {
    const int option = query_.option;
    if (IsTopOption(option)) {
      size_t limit = query_.top_count > 0 ? static_cast<size_t>(query_.top_count)
                                          : static_cast<size_t>(kDefaultTopCount);
      report_.top = top_.Ordered(option % 2 == 1, limit);
    }
    report_.has_dates = !has_start_ || IsWeekdayOption(option);
    if (IsWeekdayOption(option) && report_.weeks == 0 && last_date_ >= 0 && week_known_) {
      report_.weeks = (WholeDays(last_date_, week_start_) + 1) / 7;
    }
    if (report_.weeks < 0) {
      report_.weeks = 0;
    }
  }

 private:
  int FailToAccess(const LogLocation& log) {
    std::string path = log.current_path;
    std::replace(path.begin(), path.end(), '\\', '/');
    error_ = "Unable to access Logfile - " + path;
    return -1;
  }

  int FailAtLine() {
    error_ = "Log format not proper for analysis at line no : " + std::to_string(report_.lines);
    return -1;
  }

  // A format header: the positions of the needed field and of the time.
  int TakeHeader(std::string_view format) {
    if (format == header_) {
      return 0;  // the same format as before: the positions stand
    }
    header_ = std::string(format);
    std::string labels;
    (void)ParseLogFormat(format, &labels);
    field_at_ = -1;
    time_at_ = -1;
    std::string_view needed = NeededField(query_.option);
    int index = 0;
    std::string_view rest = labels;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      std::string_view label = rest.substr(0, comma);
      if (field_at_ < 0 && EqualsNoCase(label, needed)) {
        field_at_ = index;
      }
      if (time_at_ < 0 && EqualsNoCase(label, "time string")) {
        time_at_ = index;
      }
      ++index;
      if (comma == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(comma + 1);
    }
    if (field_at_ < 0) {
      error_ = "Required Log Information (" + std::string(needed) +
               ")  not available for this analysis";
      if (time_at_ < 0) {
        error_ += " Time String";
      }
      return -1;
    }
    if (time_at_ < 0) {
      error_ = "Required Log Information ( Time String)  not available for this analysis";
      return -1;
    }
    return 0;
  }

  // The date of a line's time field; the lines of one day share one conversion.
  time_t DateOf(std::string_view time_field) {
    std::string_view day = time_field.substr(0, 11);
    if (last_day_ >= 0 && day == std::string_view(last_day_text_, last_day_length_)) {
      return last_day_;
    }
    time_t date = ParseLogDate(time_field);
    if (date >= 0) {
      last_day_length_ = day.size();
      std::memcpy(last_day_text_, day.data(), day.size());
      last_day_ = date;
    }
    return date;
  }

  int TakeLine(char* line, size_t length) {
    ++report_.lines;
    while (length > 0 && (line[length - 1] == '\r' || line[length - 1] == '\n')) {
      --length;
    }
    line[length] = '\0';
    if (line[0] == '#') {
      if (std::memchr(line, '%', length) == nullptr) {
        return 0;
      }
      return TakeHeader(std::string_view(line + 1, length - 1));
    }
    if (length == 0) {
      return 0;
    }
    if (field_at_ < 0 || time_at_ < 0) {
      return FailAtLine();
    }
    const int last = std::max(field_at_, time_at_);
    LogTokenWalk walk;
    const char* time_field = nullptr;
    const char* value = nullptr;
    for (int i = 0; i <= last; ++i) {
      const char* token = NextLogToken(walk, i == 0 ? line : nullptr);
      if (token == nullptr) {
        return FailAtLine();
      }
      if (i == time_at_) {
        time_field = token;
      }
      if (i == field_at_) {
        value = token;
      }
    }
    std::string_view time_text(time_field);
    time_t date = DateOf(time_text);
    if (date < 0) {
      return FailAtLine();
    }
    if (has_start_ && (date < start_ || (has_end_ && date > end_))) {
      return 0;
    }
    if (!has_start_) {
      if (first_line_) {
        first_line_ = false;
        report_.start_text = std::string(time_text.substr(0, 11));
        if (IsWeekdayOption(query_.option)) {
          week_start_ = MondayOf(date);
        }
      } else {
        report_.end_text = std::string(time_text.substr(0, 11));
      }
    }
    week_known_ = true;
    last_date_ = date;
    Count(time_text, date, value);
    return 0;
  }

  void Count(std::string_view time_text, time_t date, const char* value) {
    const int option = query_.option;
    if (IsTopOption(option)) {
      std::string_view text(value);
      text = text.substr(0, text.find('?'));
      size_t begin = 0;
      while (begin < text.size() &&
             (text[begin] == '"' || text[begin] == ' ' || text[begin] == '\t')) {
        ++begin;
      }
      top_.Count(text.substr(begin));
      return;
    }
    uint64_t amount = option <= 2 ? 1 : LeadingCount(value);
    switch (option % 3) {
      case 0: {
        int day = TwoDigitNumber(time_text, 0);
        if (day >= 1 && day <= 31) {
          report_.counters[static_cast<size_t>(day - 1)] += amount;
        }
        break;
      }
      case 1: {
        long weekday = ((WholeDays(date, week_start_) % 7) + 7) % 7;
        report_.counters[static_cast<size_t>(weekday)] += amount;
        break;
      }
      default: {
        int hour = TwoDigitNumber(time_text, 12);
        if (hour >= 0 && hour <= 23) {
          report_.counters[static_cast<size_t>(hour)] += amount;
        }
        break;
      }
    }
  }

  const LogQuery& query_;
  LogReport& report_;
  std::string& error_;
  time_t start_ = 0;
  time_t end_ = 0;
  bool has_start_ = false;
  bool has_end_ = false;
  time_t week_start_ = 0;
  bool week_known_ = false;
  bool first_line_ = true;
  time_t last_date_ = -1;
  int field_at_ = -1;
  int time_at_ = -1;
  std::string header_;
  time_t last_day_ = -1;
  char last_day_text_[11] = {};
  size_t last_day_length_ = 0;
  TopCounter top_;
  std::unique_ptr<char[]> buffer_;
};

}  // namespace

int AnalyseLog(const LogLocation& log, const LogQuery& query, LogReport& report,
               std::string& error) {
  report = LogReport{};
  report.option = query.option;
  error.clear();
  if (!IsChartOption(query.option) && !IsTopOption(query.option)) {
    error = "Invalid Option specified for Log analysis \n";
    return -1;
  }
  Analysis analysis(query, report, error);
  if (!analysis.SetPeriod()) {
    return -1;
  }
  if (IsChartOption(query.option)) {
    const int option = query.option % 3;
    report.counters.assign(option == 0 ? 31 : option == 1 ? 7 : 24, 0);
  }
  // Files are picked by the period's bounds; the lines are still checked one by one.
  time_t from = query.start.size() >= 10 ? ParseLogDate(query.start) : 0;
  time_t to = query.end.size() >= 10 ? ParseLogDate(query.end) : 0;
  if (IsWeekdayOption(query.option)) {
    from = from > 0 ? MondayOf(from) : from;
    to = to > 0 ? AddDays(to, 7) : to;
  }
  to = to > 0 ? to + kDay - 1 : to;
  // A rotated log without a file of the period has no data for it; a missing single file is an
  // error of its own when it is opened.
  std::vector<std::string> files = ListLogFiles(log, from, to);
  for (const std::string& path : files) {
    if (analysis.ReadFile(path, log) != 0) {
      return -1;
    }
  }
  analysis.Finish();
  return 0;
}

}  // namespace vellod
