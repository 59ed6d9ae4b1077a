#include "logging/log_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http_date.h"
#include "base/message_log.h"
#include "base/text.h"
#include "logging/log_file.h"
#include "logging/log_format.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The lines of a log file's text, each without its line end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// The block numbers of the "#" lines of a log file, in file order (the header line is skipped).
std::vector<long> BlockNumbers(const std::string& text) {
  std::vector<long> numbers;
  for (const std::string& line : Lines(text)) {
    if (line.size() > 1 && line[0] == '#' && line.find('%') == std::string::npos) {
      numbers.push_back(std::stol(line.substr(1)));
    }
  }
  return numbers;
}

// Writes what is queued, as the writer does at a stop: a writer thread started and stopped at
// once. The test thread waits in the join, so messages are never recorded by two threads at once.
void DrainNow() { std::jthread writer(LogWriterThread); }

// Each test gets its own installation (for the sequence file) and log directory; lines carry the
// user name, so a format of "%u" writes exactly the text a test puts there.
class LogWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GT(LoadMessageCatalogueText("1111,%s\n1112,%s\n1120,%s %d\n"), 0);
    dir_.Write("config/.keep", "");
    dir_.Write("logs/.keep", "");
    ASSERT_EQ(AddLogFormat("user \"%u\"", formats_), 0);
    ComputeZoneText();
    TheClock().Publish(std::time(nullptr));
  }

  std::shared_ptr<LogFile> Create(const std::string& value, int buffer_size = 0) {
    std::string base_dir = dir_.path();
    auto log =
        CreateLogFile(value, formats_, buffer_size, base_dir, dir_.path() + "/config/logseq.dat");
    EXPECT_GE(log->slot, 0) << value;
    return log;
  }

  // One request whose line is `user` + CR LF.
  void Write(LogFile& log, const std::string& user, time_t when = 0) {
    user_ = user;
    HttpRequest request{};
    request.user = user_.data();
    request.request_time = when != 0 ? when : std::time(nullptr);
    WriteLogEntry(log, request);
  }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  static std::string Header() { return "#%u\r\n"; }

  // The texts of the reports of lost lines: "path bytes".
  std::vector<std::string> LostReports() const {
    std::vector<std::string> reports;
    for (const MessageCapture::Entry& e : messages_.entries()) {
      if (e.number == kMsgLogLinesLost) {
        std::string line = e.line.substr(e.line.find(']') + 1);  // after the time stamp
        reports.push_back(line.substr(0, line.find_last_not_of("\r\n") + 1));
      }
    }
    return reports;
  }

  TempDir dir_;
  SharedList<LogFormat> formats_;
  MessageCapture messages_;
  std::string user_;

 private:
};

TEST_F(LogWriterTest, FlushWritesTheLinesBehindABlockLine) {
  auto log = Create("user logs/a.log");
  Write(*log, "first");
  Write(*log, "second");
  EXPECT_EQ(ReadFile(Path("logs/a.log")), Header());  // nothing written before the flush
  FlushLogFile(*log);
  EXPECT_EQ(log->slot, -1);
  const std::string text = ReadFile(Path("logs/a.log"));
  std::vector<std::string> lines = Lines(text);
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0] + "\r\n", Header());
  EXPECT_EQ(BlockNumbers(text).size(), 1u);
  EXPECT_EQ(text.substr(text.find("\n", Header().size()) + 1), "first\r\nsecond\r\n");
  Write(*log, "after the flush");  // a released log writes nothing
  EXPECT_EQ(ReadFile(Path("logs/a.log")), text);
  EXPECT_TRUE(messages_.entries().empty());
}

TEST_F(LogWriterTest, LogWithoutFormatWritesALineFeedPerRequestAndNoHeader) {
  std::string base_dir = dir_.path();
  auto log =
      CreateLogFile(Path("logs/plain.log"), {}, 0, base_dir, dir_.path() + "/config/logseq.dat");
  Write(*log, "a");
  Write(*log, "b");
  log.reset();  // releasing a log flushes it
  const std::string text = ReadFile(Path("logs/plain.log"));
  ASSERT_EQ(BlockNumbers(text).size(), 1u);
  EXPECT_EQ(text.substr(text.find('\n') + 1), "\n\n");
}

TEST_F(LogWriterTest, BufferTakesLinesUpToTheFlushLimit) {
  auto log = Create("user logs/a.log");
  const std::string user(98, 'x');  // 100-byte lines: 100 fit the limit of 10000 exactly
  for (int i = 0; i < 250; ++i) {
    Write(*log, user);
  }
  FlushLogFile(*log);
  const std::string text = ReadFile(Path("logs/a.log"));
  std::vector<int> block_sizes;
  for (const std::string& line : Lines(text)) {
    if (line[0] == '#') {
      block_sizes.push_back(0);
    } else if (!block_sizes.empty()) {
      ++block_sizes.back();
    }
  }
  EXPECT_EQ(block_sizes, (std::vector<int>{0, 100, 100, 50}));  // the header line first
}

TEST_F(LogWriterTest, BlockNumbersIncreaseAcrossLogs) {
  auto a = Create("user logs/a.log");
  auto b = Create("user logs/b.log");
  const std::string user(998, 'y');
  for (int i = 0; i < 45; ++i) {
    Write(i % 3 == 0 ? *a : *b, user);
  }
  FlushLogFile(*a);
  FlushLogFile(*b);
  std::vector<long> numbers = BlockNumbers(ReadFile(Path("logs/a.log")));
  std::vector<long> of_b = BlockNumbers(ReadFile(Path("logs/b.log")));
  EXPECT_EQ(numbers.size(), 2u);
  EXPECT_EQ(of_b.size(), 3u);
  numbers.insert(numbers.end(), of_b.begin(), of_b.end());
  std::sort(numbers.begin(), numbers.end());
  for (size_t i = 1; i < numbers.size(); ++i) {
    EXPECT_EQ(numbers[i], numbers[i - 1] + 1);
  }
}

// A local time as the clock would give it.
time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm local {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// The request time decides the period: the first request of a new period puts the old buffer into
// the old period's file and its own line into the new period's file, which is emptied (a file of
// the same day of an earlier year) and starts with the header line.
TEST_F(LogWriterTest, DateRotationMovesToTheNewPeriodsFile) {
  struct Case {
    const char* rotation;
    time_t first;
    time_t second;
    const char* first_file;
    const char* second_file;
  };
  const Case kCases[] = {
      {"daily", LocalTime(2023, 12, 31, 23, 59, 50), LocalTime(2024, 1, 1, 0, 0, 5), "_d365",
       "_d1"},
      {"daily", LocalTime(2024, 2, 29, 12, 0, 0), LocalTime(2024, 3, 1, 0, 0, 0), "_d60", "_d61"},
      {"weekly", LocalTime(2023, 1, 11, 12, 0, 0), LocalTime(2023, 1, 15, 0, 0, 5), "_w1", "_w2"},
      {"weekly", LocalTime(2022, 12, 31, 12, 0, 0), LocalTime(2023, 1, 1, 0, 0, 5), "_w52", "_w0"},
      {"monthly", LocalTime(2023, 12, 15, 8, 0, 0), LocalTime(2024, 1, 1, 0, 0, 5), "_m11", "_m0"},
      {"monthly", LocalTime(2023, 1, 31, 23, 0, 0), LocalTime(2023, 2, 1, 0, 0, 0), "_m0", "_m1"},
  };
  int index = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.rotation) + c.second_file);
    messages_.Clear();
    const std::string name = "logs/" + std::to_string(index++) + c.rotation;
    const std::string first_path = Path(name + c.first_file + ".log");
    const std::string second_path = Path(name + c.second_file + ".log");
    auto log = Create("user " + name + ".log " + c.rotation);
    const std::string started_path = log->current_path;  // the file of today's period
    for (const std::string& path : {first_path, second_path}) {
      if (path != started_path) {
        std::ofstream(path) << "last year's lines\r\n";
      }
    }
    Write(*log, "first", c.first);
    Write(*log, "second", c.second);
    Write(*log, "third", c.second + 1);
    DrainNow();
    EXPECT_EQ(log->current_path, second_path);
    FlushLogFile(*log);

    std::vector<std::string> first_lines = Lines(ReadFile(first_path));
    ASSERT_EQ(first_lines.size(), 3u) << ReadFile(first_path);
    EXPECT_EQ(first_lines[0] + "\r\n", Header());
    EXPECT_EQ(first_lines[2], "first");
    std::vector<std::string> second_lines = Lines(ReadFile(second_path));
    ASSERT_EQ(second_lines.size(), 4u) << ReadFile(second_path);
    EXPECT_EQ(second_lines[0] + "\r\n", Header());
    EXPECT_EQ(second_lines[2], "second");
    EXPECT_EQ(second_lines[3], "third");
    // The file of the day the log was made got no block line for the empty buffer that carried
    // the first change.
    if (started_path != first_path && started_path != second_path) {
      EXPECT_EQ(ReadFile(started_path), Header());
    }
    EXPECT_TRUE(messages_.entries().empty());
  }
}

// Weeks start on Sunday but are named by the day of the year divided by 7, so two weeks in a row
// can share a name: the second goes on in the same file instead of emptying it.
TEST_F(LogWriterTest, NextWeekWithTheSameNameKeepsTheFile) {
  auto log = Create("user logs/week.log weekly");
  Write(*log, "saturday", LocalTime(2023, 1, 14, 12, 0, 0));  // day 14: "_w2"
  Write(*log, "sunday", LocalTime(2023, 1, 15, 12, 0, 0));    // day 15, a new week: "_w2"
  FlushLogFile(*log);
  std::vector<std::string> lines = Lines(ReadFile(Path("logs/week_w2.log")));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[2], "saturday");
  EXPECT_EQ(lines[4], "sunday");
}

// With max_size 1000 a buffer holds at most 1001 bytes; after a write that brings the file within
// one buffer of its limit the log moves on to the next of its 3 files, which starts empty.
TEST_F(LogWriterTest, SizeRotationGoesRoundTheSequenceFiles) {
  dir_.Write("logs/s1.log", "stale\r\n");
  auto log = Create("user logs/s.log size 1000 3", 10000);
  ASSERT_EQ(log->flush_limit, 1001);
  ASSERT_EQ(log->current_path, Path("logs/s0.log"));
  const std::string user(97, 'z');
  for (int i = 0; i < 31; ++i) {  // buffers of 10, 10, 10 and 1 lines
    Write(*log, user + (i < 10 ? "0" : i < 20 ? "1" : i < 30 ? "2" : "3"));
  }
  FlushLogFile(*log);
  struct Expected {
    const char* name;
    size_t lines;
    char mark;
  };
  for (const Expected& e : {Expected{"logs/s0.log", 1, '3'}, Expected{"logs/s1.log", 10, '1'},
                            Expected{"logs/s2.log", 10, '2'}}) {
    SCOPED_TRACE(e.name);
    std::vector<std::string> lines = Lines(ReadFile(Path(e.name)));
    ASSERT_EQ(lines.size(), e.lines + 2);
    EXPECT_EQ(lines[0] + "\r\n", Header());
    for (size_t i = 2; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].back(), e.mark);
    }
  }
  EXPECT_EQ(log->current_path, Path("logs/s0.log"));
}

TEST_F(LogWriterTest, DeletedFileIsCreatedAgainWithItsHeader) {
  auto log = Create("user logs/a.log");
  const std::string user(98, 'd');
  for (int i = 0; i < 101; ++i) {
    Write(*log, user);
  }
  DrainNow();
  ASSERT_EQ(Lines(ReadFile(Path("logs/a.log"))).size(), 102u);
  fs::remove(Path("logs/a.log"));
  for (int i = 0; i < 100; ++i) {
    Write(*log, "again");
  }
  FlushLogFile(*log);
  std::vector<std::string> lines = Lines(ReadFile(Path("logs/a.log")));
  ASSERT_EQ(lines.size(), 103u);
  EXPECT_EQ(lines[0] + "\r\n", Header());
  EXPECT_EQ(lines[2], user);  // the last line of the first buffer went out with the second
  EXPECT_EQ(lines[3], "again");
  EXPECT_TRUE(messages_.entries().empty());
}

// A buffer that meets a file it cannot write is lost and reported with its size; the next buffer
// tries again.
TEST_F(LogWriterTest, UnwritableFileLosesOnlyTheBuffersThatMetIt) {
  auto held = Create("user logs/held.log");
  dir_.Write("logs/gone/.keep", "");
  auto gone = Create("user logs/gone/a.log");
  fs::remove(Path("logs/held.log"));
  fs::create_directory(Path("logs/held.log"));  // open fails, and not for a missing file
  fs::remove_all(Path("logs/gone"));            // cannot be created again
  Write(*gone, "lost too");
  FlushLogFile(*gone);
  EXPECT_EQ(messages_.Count(kMsgSystemError), 0);  // no waiting for a directory that has gone
  EXPECT_EQ(LostReports(), std::vector<std::string>{Path("logs/gone/a.log") + " 10"});

  const std::string line(4998, 'h');
  Write(*held, "lost");
  Write(*held, line);
  Write(*held, line);  // sends the first two lines on
  DrainNow();          // tries for 2.5 s
  EXPECT_EQ(messages_.Count(kMsgSystemError), 1);
  EXPECT_EQ(LostReports().back(), Path("logs/held.log") + " 5006");
  fs::remove(Path("logs/held.log"));
  Write(*held, "kept");
  FlushLogFile(*held);
  std::vector<std::string> lines = Lines(ReadFile(Path("logs/held.log")));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0] + "\r\n", Header());
  EXPECT_EQ(lines[2], line);
  EXPECT_EQ(lines[3], "kept");
  EXPECT_EQ(LostReports().size(), 2u);
}

// More full buffers than the queue holds, with no writer thread running: the logging thread
// waits for room (here it writes the queue itself) and no line is dropped.
TEST_F(LogWriterTest, FullQueueHoldsTheWriterUpWithoutDroppingLines) {
  auto log = Create("user logs/a.log");
  const std::string user(998, 'q');
  const int kLines = 600 * 10 + 3;  // 600 buffers of 10 lines
  for (int i = 0; i < kLines; ++i) {
    Write(*log, user);
  }
  FlushLogFile(*log);
  const std::string text = ReadFile(Path("logs/a.log"));
  EXPECT_EQ(Lines(text).size(), 1u + 601u + kLines);
  EXPECT_EQ(BlockNumbers(text).size(), 601u);
}

// A handler never waits for the writer: with the queue full (no writer thread running), a line
// that needs a queue place is refused, not written and not lost; a line that fits the current
// buffer still goes in; once the writer has made room the refused line goes in too.
TEST_F(LogWriterTest, AFullQueueRefusesTheLineInsteadOfWaiting) {
  auto log = Create("user logs/a.log");
  const std::string user(998, 'q');
  HttpRequest request{};
  user_ = user;
  request.user = user_.data();
  request.request_time = std::time(nullptr);
  // 512 full buffers fill the queue; the 513th buffer is the current one, nine lines in.
  int written = 0;
  while (TryWriteLogEntry(*log, request)) {
    ++written;
    ASSERT_LT(written, 100000);
  }
  EXPECT_EQ(written, 512 * 10 + 10);
  EXPECT_FALSE(TryWriteLogEntry(*log, request));  // still no room: still refused
  DrainNow();
  EXPECT_TRUE(TryWriteLogEntry(*log, request));
  ++written;
  FlushLogFile(*log);
  EXPECT_EQ(Lines(ReadFile(Path("logs/a.log"))).size(), 1u + 514u + written);
}

// Handler threads log while the writer thread runs; each thread's lines all arrive, in order.
TEST_F(LogWriterTest, ConcurrentHandlersLoseNoLines) {
  auto log = Create("user logs/a.log");
  std::jthread writer(LogWriterThread);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 20000;
  {
    std::vector<std::jthread> handlers;
    for (int t = 0; t < kThreads; ++t) {
      handlers.emplace_back([&log, t] {
        std::string user;
        for (int i = 0; i < kPerThread; ++i) {
          user = "t" + std::to_string(t) + "-" + std::to_string(i) + std::string(40, '.');
          HttpRequest request{};
          request.user = user.data();
          request.request_time = std::time(nullptr);
          WriteLogEntry(*log, request);
        }
      });
    }
  }
  FlushLogFile(*log);  // through the running writer
  int next[kThreads] = {};
  for (const std::string& line : Lines(ReadFile(Path("logs/a.log")))) {
    if (line[0] != 't') {
      continue;
    }
    int t = line[1] - '0';
    ASSERT_EQ(line.substr(0, line.find('.')),
              "t" + std::to_string(t) + "-" + std::to_string(next[t]));
    ++next[t];
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(next[t], kPerThread);
  }
}

// A lone line reaches its file without a flush once the writer has seen 22 quiet rounds.
TEST_F(LogWriterTest, QuietWriterWritesPartlyFilledBuffers) {
  auto log = Create("user logs/a.log");
  std::jthread writer(LogWriterThread);
  Write(*log, "lonely");
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_EQ(ReadFile(Path("logs/a.log")), Header());  // not before 2.1 s of quiet
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (Lines(ReadFile(Path("logs/a.log"))).size() < 3 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<std::string> lines = Lines(ReadFile(Path("logs/a.log")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "lonely");
}

}  // namespace
}  // namespace vellod
