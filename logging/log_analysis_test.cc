/*
 * Tests for AnalyseLog and the helpers it leans on: ParseLogDate, NextLogToken and ListLogFiles.
 * The fixture writes a log file into a temporary directory, and Analyse builds a LogQuery and runs
 * AnalyseLog, which resets the report on each call, so one test can run several queries over the
 * same file. Most logs start with kCombinedHeader, a "#" line holding "%" that sets the field
 * positions, followed by lines built by Line. The rotation test sets each file's modification time
 * with WriteDated, because ListLogFiles picks and orders files by when they were last written.
 */
#include "logging/log_analysis.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "logging/log_file.h"
#include "logging/log_file_list.h"
#include "logging/log_tokens.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

// The trailing CR is stripped before the header is parsed, just as it is for the CRLF data lines
// that Line writes.
constexpr char kCombinedHeader[] =
    "#%h %l %u %t \"%r\" %s %b \"%{Referer}i\" \"%{User-agent}i\"\r\n";

// tm_isdst -1 lets mktime choose daylight saving itself. The results are the local midnights that
// the date tests compare with exact equality.
time_t Midnight(int day, int month, int year) {
  struct tm local {};
  local.tm_mday = day;
  local.tm_mon = month - 1;
  local.tm_year = year - 1900;
  local.tm_isdst = -1;
  return ::mktime(&local);
}

// One line of the combined format, as the writer puts it into the file.
std::string Line(const std::string& day, const std::string& hour, const std::string& target,
                 int bytes, const std::string& referer = "-",
                 const std::string& agent = "test+agent", const std::string& user = "-") {
  // The time token reads like "01/Jan/2001:13:05:06 +0000", with the day at characters 0-1 and the
  // hour at 12-13, which are the positions the chart counters read. Negative bytes are written as
  // "-1"; LeadingCount stops at the '-' and adds 0.
  return "127.0.0.1 - " + user + " [" + day + ":" + hour + ":05:06 +0000] \"GET " + target +
         " HTTP/1.1\" 200 " + std::to_string(bytes) + " \"" + referer + "\" \"" + agent +
         "\"\r\n";
}

TEST(ParseLogDateTest, DayMonthNameAndYear) {
  struct Case {
    const char* text;
    time_t expected;
  };
  const Case kCases[] = {
      {"10/Oct/2000:13:55:36 -0700", Midnight(10, 10, 2000)},
      {"03 Jan 2001", Midnight(3, 1, 2001)},
      {"03-jan-2001", Midnight(3, 1, 2001)},
      {"3 DEC 2001", Midnight(3, 12, 2001)},
      {"31 Feb 2001", Midnight(3, 3, 2001)},    // rolls over as the calendar does
      {"01 Xyz 2001", Midnight(1, 1, 2002)},    // the month after December
      {"1 Sept 2001", Midnight(1, 1, 2002)},  // only the three-letter names
      {"", -1},
      {"10/Oct", -1},
      {"xx/Oct/2000", -1},
      {"10/Oct/year", -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    time_t date = ParseLogDate(c.text);
    // A negative expected value stands for failure, and any negative result passes.
    if (c.expected < 0) {
      EXPECT_LT(date, 0);
    } else {
      EXPECT_EQ(date, c.expected);
    }
  }
}

TEST(NextLogTokenTest, QuotedAndBracketedFieldsLoseTheirDelimiters) {
  std::string line =
      "127.0.0.1 - bob [10/Oct/2000:13:55:36 -0700] \"GET /a b HTTP/1.1\" 200 2326 \"\"  "
      "\"Mozilla/5.0+(X11)\" [open";
  std::vector<std::string> tokens;
  LogTokenWalk walk;
  for (char* token = NextLogToken(walk, line.data()); token != nullptr;
       token = NextLogToken(walk, nullptr)) {
    tokens.push_back(token);
  }
  EXPECT_EQ(tokens, (std::vector<std::string>{"127.0.0.1", "-", "bob",
                                              "10/Oct/2000:13:55:36 -0700", "GET /a b HTTP/1.1",
                                              "200", "2326", "", "Mozilla/5.0+(X11)", "open"}));
  // An all-blank line yields no token, neither at the first call nor after it.
  char empty[] = "   ";
  EXPECT_EQ(NextLogToken(walk, empty), nullptr);
  EXPECT_EQ(NextLogToken(walk, nullptr), nullptr);
}

class LogAnalysisTest : public ::testing::Test {
 protected:
  LogAnalysisTest() {
    log_.base_name = dir_.path() + "/access";
    log_.current_path = log_.base_name + ".log";
  }

  void WriteLog(const std::string& bytes) {
    ASSERT_TRUE(WriteWholeFile(log_.current_path, bytes).ok());
  }

  // The query holds string_views into `start` and `end`, which live until AnalyseLog returns.
  int Analyse(int option, const std::string& start = "", const std::string& end = "",
              int top = 0) {
    LogQuery query;
    query.option = option;
    query.start = start;
    query.end = end;
    query.top_count = top;
    return AnalyseLog(log_, query, report_, error_);
  }

  TempDir dir_;
  LogLocation log_;
  LogReport report_;
  std::string error_;
};

// The "#120" line holds no "%", so it is skipped as a comment but still counted. That gives 7
// lines: the header, five data lines and "#120".
TEST_F(LogAnalysisTest, ChartsCountRequestsAndBytesByDayWeekdayAndHour) {
  // Monday 1 January 2001 at 13 (twice) and 0 o'clock, Wednesday 3 January at 23, Sunday the 7th.
  WriteLog(std::string(kCombinedHeader) + Line("01/Jan/2001", "13", "/a", 100) +
           Line("01/Jan/2001", "13", "/b", 20) + "#120\n" + Line("01/Jan/2001", "00", "/c", 3) +
           Line("03/Jan/2001", "23", "/a", 4000) + Line("07/Jan/2001", "09", "/d", -1));
  struct Case {
    int option;
    std::vector<std::pair<size_t, uint64_t>> counts;  // non-zero counters
    size_t size;
  };
  // Byte sums for 1 January are 100+20+3 = 123; hour 13 gets 100+20 = 120. The weekday index
  // counts days from the Monday of the first line, so Sunday the 7th lands at 6.
  const Case kCases[] = {
      {0, {{0, 3}, {2, 1}, {6, 1}}, 31},
      {1, {{0, 3}, {2, 1}, {6, 1}}, 7},
      {2, {{0, 1}, {9, 1}, {13, 2}, {23, 1}}, 24},
      {3, {{0, 123}, {2, 4000}}, 31},  // "-1" counts no bytes
      {4, {{0, 123}, {2, 4000}}, 7},
      {5, {{0, 3}, {13, 120}, {23, 4000}}, 24},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.option);
    ASSERT_EQ(Analyse(c.option), 0) << error_;
    std::vector<uint64_t> expected(c.size, 0);
    for (auto [index, count] : c.counts) {
      expected[index] = count;
    }
    EXPECT_EQ(report_.counters, expected);
    EXPECT_TRUE(report_.has_dates);
    EXPECT_EQ(report_.start_text, "01/Jan/2001");
    EXPECT_EQ(report_.end_text, "07/Jan/2001");
    EXPECT_EQ(report_.lines, 7);
    // Only the weekday charts set weeks. Here Finish computes (6 whole days from 1 to 7 January +
    // 1) / 7 = 1.
    EXPECT_EQ(report_.weeks, c.option % 3 == 1 ? 1 : 0);
  }
}

TEST_F(LogAnalysisTest, AWeekdayChartWidensItsRangeToWholeWeeks) {
  WriteLog(std::string(kCombinedHeader) + Line("31/Dec/2000", "10", "/before", 1) +
           Line("01/Jan/2001", "10", "/a", 1) + Line("10/Jan/2001", "10", "/b", 1) +
           Line("14/Jan/2001", "10", "/c", 1) + Line("15/Jan/2001", "10", "/after", 1));
  // Wednesday 3 January to Wednesday 10 January: Monday 1 January to Sunday 14 January.
  ASSERT_EQ(Analyse(1, "03 Jan 2001", "10 Jan 2001"), 0) << error_;
  EXPECT_EQ(report_.start_text, "01 Jan 2001");
  EXPECT_EQ(report_.end_text, "14 Jan 2001");
  EXPECT_EQ(report_.weeks, 2);
  EXPECT_TRUE(report_.has_dates);
  EXPECT_EQ(report_.counters, (std::vector<uint64_t>{1, 0, 1, 0, 0, 0, 1}));

  // Other charts keep the dates as given and leave them out of the result.
  ASSERT_EQ(Analyse(0, "03 Jan 2001", "10 Jan 2001"), 0) << error_;
  EXPECT_FALSE(report_.has_dates);
  EXPECT_EQ(report_.counters[9], 1u);
  EXPECT_EQ(report_.counters[0] + report_.counters[13] + report_.counters[14], 0u);

  // A start without an end takes every later day.
  ASSERT_EQ(Analyse(0, "10 Jan 2001"), 0) << error_;
  EXPECT_EQ(report_.counters[9] + report_.counters[13] + report_.counters[14], 3u);
  EXPECT_EQ(report_.counters[0], 0u);
}

TEST_F(LogAnalysisTest, TopListsOrderByCountThenByValue) {
  std::string log = kCombinedHeader;
  for (int i = 0; i < 7; ++i) {
    // The request field becomes "GET /often.html" or "GET /OFTEN.html" once it is cut at "?". The
    // two forms match without regard to case, so all seven lines count as one value.
    log += Line("02/Jan/2001", "10", i % 2 == 0 ? "/often.html?x=" + std::to_string(i)
                                                : "/OFTEN.html?y",
                60, "http://a.test/", "Agent+One+(X11;+Linux)", "bob");
  }
  for (const char* target : {"/b.html", "/d.html", "/a.html", "/c.html"}) {
    log += Line("02/Jan/2001", "10", target, 60, "-", "Agent+Two", "-");
  }
  WriteLog(log);

  // The request line is the "Filename" field of this format; its query is cut off.
  ASSERT_EQ(Analyse(21, "", "", 5), 0) << error_;
  ASSERT_EQ(report_.top.size(), 5u);
  EXPECT_EQ(report_.top[0].count, 7u);
  EXPECT_TRUE(EqualsNoCase(report_.top[0].value, "GET /often.html"))
      << report_.top[0].value;
  std::vector<std::string> rest;
  for (size_t i = 1; i < 5; ++i) {
    EXPECT_EQ(report_.top[i].count, 1u);
    rest.push_back(report_.top[i].value);
  }
  // The tree visits values in ascending order, and the stable sort keeps that order among equal
  // counts. The most-frequent list reverses it, so the four single hits come out as d, c, b, a.
  EXPECT_EQ(rest, (std::vector<std::string>{"GET /d.html HTTP/1.1", "GET /c.html HTTP/1.1",
                                            "GET /b.html HTTP/1.1", "GET /a.html HTTP/1.1"}));

  ASSERT_EQ(Analyse(22), 0) << error_;  // least frequent first, alphabetical among equals
  ASSERT_EQ(report_.top.size(), 5u);
  EXPECT_EQ(report_.top[0].value, "GET /a.html HTTP/1.1");
  EXPECT_EQ(report_.top[4].count, 7u);

  ASSERT_EQ(Analyse(23), 0) << error_;  // the "+" the log wrote for blanks stays
  ASSERT_EQ(report_.top.size(), 2u);
  EXPECT_EQ(report_.top[0].value, "Agent+One+(X11;+Linux)");
  EXPECT_EQ(report_.top[1].value, "Agent+Two");
  ASSERT_EQ(Analyse(25), 0) << error_;
  EXPECT_EQ(report_.top[0].value, "http://a.test/");
  EXPECT_EQ(report_.top[1].value, "-");
  ASSERT_EQ(Analyse(27), 0) << error_;
  EXPECT_EQ(report_.top[0].value, "bob");
  EXPECT_EQ(report_.top[0].count, 7u);
}

TEST_F(LogAnalysisTest, AnEmptyPeriodHasNoTopEntries) {
  // With no data lines, first_line_ is never consumed, so start_text stays empty. has_dates is
  // true because no start date was given.
  WriteLog(kCombinedHeader);
  ASSERT_EQ(Analyse(22), 0) << error_;
  EXPECT_TRUE(report_.top.empty());
  EXPECT_TRUE(report_.has_dates);
  EXPECT_EQ(report_.start_text, "");
  WriteLog(std::string(kCombinedHeader) + Line("02/Jan/2001", "10", "/a", 1));
  // A start date with no line inside the period leaves the list empty and makes has_dates false.
  ASSERT_EQ(Analyse(22, "01 Feb 2001", "28 Feb 2001"), 0) << error_;
  EXPECT_TRUE(report_.top.empty());
  EXPECT_FALSE(report_.has_dates);
}

TEST_F(LogAnalysisTest, Errors) {
  struct Case {
    const char* name;
    std::string log;
    int option;
    const char* start;
    const char* end;
    std::string error;
  };
  const std::string line = Line("02/Jan/2001", "10", "/a", 1);
  // Start and end texts shorter than 10 characters mean no date, so "xx yyy zzzzzz" is long enough
  // to be parsed and then rejected. The line numbers count every line read, header lines included.
  const Case kCases[] = {
      {"an unknown option", kCombinedHeader + line, 7, "", "", "Invalid Option specified for Log analysis \n"},
      {"a bad start", kCombinedHeader + line, 0, "xx yyy zzzzzz", "", "Invalid start time specified"},
      {"a bad end", kCombinedHeader + line, 0, "01 Jan 2001", "no date at all", "Invalid end time specified"},
      {"no bytes field", "#%h %t %r\r\n" + line, 3, "", "",
       "Required Log Information (bytes sent)  not available for this analysis"},
      {"neither field", "#%h %r\r\n" + line, 0, "", "",
       "Required Log Information (bytes sent)  not available for this analysis Time String"},
      {"no time field", "#%h %b %r\r\n" + line, 21, "", "",
       "Required Log Information ( Time String)  not available for this analysis"},
      {"no agent field", "#%h %t %b\r\n" + line, 24, "", "",
       "Required Log Information (User-Agent)  not available for this analysis"},
      {"lines before the header", line + kCombinedHeader + line, 0, "", "",
       "Log format not proper for analysis at line no : 1"},
      {"a short line", kCombinedHeader + line + "127.0.0.1 - -\r\n", 23, "", "",
       "Log format not proper for analysis at line no : 3"},
      {"a time that is no date", std::string(kCombinedHeader) + "1 - - [soon] \"GET /\" 200 1 \"-\" \"-\"\r\n", 0, "", "",
       "Log format not proper for analysis at line no : 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteLog(c.log);
    EXPECT_EQ(Analyse(c.option, c.start, c.end), -1);
    EXPECT_EQ(error_, c.error);
  }
  // With the file gone, opening it fails. The error names the current path, with any backslashes
  // turned into slashes.
  std::filesystem::remove(log_.current_path);
  EXPECT_EQ(Analyse(0), -1);
  EXPECT_EQ(error_, "Unable to access Logfile - " + log_.current_path);
}

// file_time_type's clock need not share time_t's epoch, so the time is set as the file clock's now
// minus the file's age in seconds.
void WriteDated(const std::string& path, const std::string& bytes, time_t modified) {
  ASSERT_TRUE(WriteWholeFile(path, bytes).ok());
  std::filesystem::last_write_time(
      path, std::filesystem::file_time_type::clock::now() -
                std::chrono::seconds(::time(nullptr) - modified));
}

TEST_F(LogAnalysisTest, RotatedFilesAreReadInTheOrderTheyWereWritten) {
  log_.rotation = kRotateDaily;
  log_.current_path = log_.base_name + "_d2.log";
  // Both times fall at 01:00, inside the day that the file's one line holds.
  const time_t day1 = Midnight(1, 3, 2001) + 3600;
  const time_t day2 = Midnight(2, 3, 2001) + 3600;
  // The file of the later day has the lower number: its name says nothing of its year.
  WriteDated(log_.base_name + "_d60.log",
             std::string(kCombinedHeader) + Line("01/Mar/2001", "00", "/first", 1), day1);
  WriteDated(log_.base_name + "_d2.log",
             std::string(kCombinedHeader) + Line("02/Mar/2001", "00", "/second", 1), day2);
  WriteDated(log_.base_name + "_w5.log", "not of this log", day2);
  WriteDated(log_.base_name + ".log", "not of this log", day2);
  WriteDated(dir_.path() + "/.access_d3.log", "hidden", day2);

  EXPECT_EQ(ListLogFiles(log_, 0, 0),
            (std::vector<std::string>{log_.base_name + "_d60.log", log_.base_name + "_d2.log"}));
  // A file last written before the period holds none of its lines.
  EXPECT_EQ(ListLogFiles(log_, Midnight(2, 3, 2001), 0),
            std::vector<std::string>{log_.base_name + "_d2.log"});
  // The first file written after the period's end holds its last lines; none after it is read.
  EXPECT_EQ(ListLogFiles(log_, 0, day1 - 60), std::vector<std::string>{log_.base_name + "_d60.log"});

  ASSERT_EQ(Analyse(0), 0) << error_;
  EXPECT_EQ(report_.start_text, "01/Mar/2001");
  EXPECT_EQ(report_.end_text, "02/Mar/2001");
  EXPECT_EQ(report_.counters[0] + report_.counters[1], 2u);
  // Only the 2 March line lies inside the period, so it lands in day counter 1.
  ASSERT_EQ(Analyse(0, "02 Mar 2001", "02 Mar 2001"), 0) << error_;
  EXPECT_EQ(report_.counters[1], 1u);
  EXPECT_EQ(report_.counters[0], 0u);

  // Size rotation: the base name, the sequence number, ".log".
  log_.rotation = kRotateNone;
  log_.max_size = 5000;
  WriteDated(log_.base_name + "0.log", "x", day1);
  WriteDated(log_.base_name + "1.log", "x", day2);
  std::vector<std::string> sized = ListLogFiles(log_, 0, 0);
  EXPECT_EQ(sized.size(), 6u);  // every name of the base that ends in ".log"
  EXPECT_EQ(sized[0], log_.base_name + "0.log");
}

// The target alone is longer than the 1 MiB read size, so the read buffer fills without a newline.
// The line is counted once, skipped up to its newline, and the next line is read on its own. That
// makes 3 lines: the header, the long line and "/b".
TEST_F(LogAnalysisTest, ALineLongerThanTheReadBufferIsPassedOver) {
  // A line longer than the read size is passed over, never merged with the next one.
  std::string log = kCombinedHeader;
  log += Line("02/Jan/2001", "10", "/" + std::string((1 << 20) + 100, 'x'), 1);
  log += Line("02/Jan/2001", "11", "/b", 1);
  WriteLog(log);
  ASSERT_EQ(Analyse(2), 0) << error_;
  EXPECT_EQ(report_.counters[10], 0u);
  EXPECT_EQ(report_.counters[11], 1u);
  EXPECT_EQ(report_.lines, 3);
}

}  // namespace
}  // namespace vellod
