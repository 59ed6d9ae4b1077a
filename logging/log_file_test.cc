/*
 * Checks CreateLogFile(), NextLogSequence() and ComputeLogPeriod() against a fresh temporary
 * directory for each test. The LogFileTest fixture loads a catalogue in which every message prints
 * only its argument, so the captured lines can be compared with the exact text passed. It also
 * registers the formats "common" and "short", and afterwards checks that the process directory did
 * not move. LogSequenceTest writes raw sequence-file bytes before each call. LogPeriodTest fixes
 * the time zone so that period boundaries become fixed numbers.
 */
#include "logging/log_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "base/text.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

constexpr char kCommon[] = "%h %l %u %t \"%r\" %s %b";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Each test gets its own installation directory (for the sequence file) and log directory, a
// catalogue whose lines are just the text argument, and its process globals restored after.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each of the six entries is just "%s", and 6 is the count of entries loaded.
    ASSERT_EQ(LoadMessageCatalogueText("1111,%s\n1309,%s\n1313,%s\n1314,%s\n1315,%s\n1333,%s\n"),
              6);
    // The ".keep" files only make the config and logs directories exist.
    dir_.Write("config/.keep", "");
    dir_.Write("logs/.keep", "");
    // "common" yields seven fields (see the check below), and "short" has the single field whose
    // header is "#%u\r\n".
    ASSERT_EQ(AddLogFormat(R"(common "%h %l %u %t \"%r\" %s %b")", formats_), 0);
    ASSERT_EQ(AddLogFormat("short \"%u\"", formats_), 0);
    base_dir_ = dir_.path();
    cwd_ = std::filesystem::current_path();
  }
  void TearDown() override {
    EXPECT_EQ(std::filesystem::current_path(), cwd_);  // loading never changes directory
  }

  std::vector<std::string> Lines(int number) const {
    std::vector<std::string> lines;
    for (const MessageCapture::Entry& e : messages_.entries()) {
      if (e.number == number) {
        // Strips the trailing CR/LF; a line made only of them gives npos + 1, which is 0, and so
        // an empty string.
        lines.push_back(e.line.substr(0, e.line.find_last_not_of("\r\n") + 1));
      }
    }
    return lines;
  }

  // CreateLogFile() with the test's directory as the directory last entered.
  std::shared_ptr<LogFile> Create(const std::string& value, int buffer_size = 0) {
    // CreateLogFile() moves base_dir_ to the log's directory, so Create() resets it while
    // CreateFrom() keeps the moved value for chained definitions.
    base_dir_ = dir_.path();
    return CreateLogFile(value, formats_, buffer_size, base_dir_,
                         dir_.path() + "/config/logseq.dat");
  }
  std::shared_ptr<LogFile> CreateFrom(const std::string& value) {
    return CreateLogFile(value, formats_, 0, base_dir_, dir_.path() + "/config/logseq.dat");
  }
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }

  TempDir dir_;
  SharedList<LogFormat> formats_;
  std::string base_dir_;
  MessageCapture messages_;

 private:
  std::filesystem::path cwd_;
};

TEST_F(LogFileTest, FormatLogWritesItsHeaderAndAppendsToAnExistingFile) {
  // The existing line stays first, because a log without rotation appends its header behind
  // earlier contents.
  dir_.Write("logs/access.log", "earlier line\r\n");
  auto log = Create("COMMON logs/access.log");
  ASSERT_GE(log->slot, 0);
  const std::string header = std::string("#") + kCommon + "\r\n";
  EXPECT_EQ(log->header_line, header);
  EXPECT_EQ(log->format_text, kCommon);
  ASSERT_NE(log->fields, nullptr);
  EXPECT_EQ(log->fields->size(), 7u);
  EXPECT_EQ(log->base_name, Path("logs/access"));
  EXPECT_EQ(log->current_path, Path("logs/access.log"));
  EXPECT_EQ(log->rotation, kRotateNone);
  EXPECT_EQ(log->flush_limit, 10000);
  EXPECT_EQ(log->period_start, 0);
  EXPECT_EQ(ReadFile(log->current_path), "earlier line\r\n" + header);
  // The log's directory exists, so it becomes the last directory entered.
  EXPECT_EQ(base_dir_, Path("logs"));
  EXPECT_TRUE(messages_.entries().empty());
}

TEST_F(LogFileTest, HostWithoutFormatsTakesThePathFirstAndWritesNoHeader) {
  // With no formats, the first word is the path; ".txt" is dropped because the base name stops at
  // the first dot, and the period suffix plus ".log" follow.
  auto log = CreateLogFile(Path("logs/plain.txt") + " daily", {}, 0, base_dir_,
                           dir_.path() + "/config/logseq.dat");
  ASSERT_GE(log->slot, 0);
  EXPECT_EQ(log->fields, nullptr);
  EXPECT_EQ(log->header_line, "");
  EXPECT_EQ(log->rotation, kRotateDaily);
  EXPECT_EQ(log->base_name, Path("logs/plain"));
  ASSERT_TRUE(log->current_path.starts_with(Path("logs/plain_d")));
  EXPECT_TRUE(log->current_path.ends_with(".log"));
  // The file is created even though no header is written into it.
  EXPECT_EQ(ReadFile(log->current_path), "");
  EXPECT_TRUE(messages_.entries().empty());
}

TEST_F(LogFileTest, EnabledLogsGetDistinctSlots) {
  auto first = Create("short logs/a.log");
  auto second = Create("short logs/b.log");
  ASSERT_GE(first->slot, 0);
  ASSERT_GE(second->slot, 0);
  EXPECT_NE(first->slot, second->slot);
}

TEST_F(LogFileTest, DefinitionWithoutKnownFormatOrPathIsDisabled) {
  struct Case {
    std::string value;
    bool with_formats;
  };
  // Each value must give exactly one message 1309 carrying the whole value: separators alone leave
  // no path, and an empty first word names no format.
  const Case kCases[] = {
      {"logs/access.log common", true},  // a path where the format name belongs
      {"nosuch logs/access.log", true},
      {"common", true},
      {"common ,\t", true},
      {"", true},
      {"", false},
      {" , ", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    messages_.Clear();
    auto log = c.with_formats
                   ? Create(c.value)
                   : CreateLogFile(c.value, {}, 0, base_dir_, dir_.path() + "/config/logseq.dat");
    EXPECT_EQ(log->slot, -1);
    EXPECT_EQ(Lines(1309), std::vector<std::string>{c.value});
    EXPECT_EQ(messages_.entries().size(), 1u);
  }
  // A disabled definition creates no file and leaves the base directory where it was.
  EXPECT_FALSE(Exists(Path("logs/access.log")));
  EXPECT_FALSE(Exists(Path("common.log")));
  EXPECT_EQ(base_dir_, dir_.path());
}

TEST_F(LogFileTest, SizeRotationTakesTheSharedSequenceAndEmptiesTheFile) {
  // Size rotation empties an existing file of the ring, so these stale contents must vanish.
  dir_.Write("logs/acc0.log", "stale contents\n");
  const std::string header = std::string("#") + kCommon + "\r\n";
  // All four creations share one sequence file with three files: 0, 1, 2, then back to 0.
  const char* kExpected[] = {"acc0.log", "acc1.log", "acc2.log", "acc0.log"};
  for (const char* name : kExpected) {
    SCOPED_TRACE(name);
    auto log = Create("common logs/acc.log size 5000 3", 10000);
    ASSERT_GE(log->slot, 0);
    EXPECT_EQ(log->max_size, 5000);
    EXPECT_EQ(log->file_count, 3);
    // The buffer size 10000 exceeds max_size 5000, so the flush limit becomes max_size + 1.
    EXPECT_EQ(log->flush_limit, 5001);
    EXPECT_EQ(log->current_path, Path(std::string("logs/") + name));
    EXPECT_EQ(ReadFile(log->current_path), header);
  }
  EXPECT_TRUE(messages_.entries().empty());
}

TEST_F(LogFileTest, SizeRotationLimits) {
  struct Case {
    const char* rotation;
    int buffer_size;
    int32_t max_size;
    int file_count;
    int32_t flush_limit;
    bool size_raised;
    bool count_raised;
  };
  // "K" and "M" multiply by 1024; commas split words like blanks; a missing or unreadable number
  // is raised to the minimum with its message. The flush limit moves only when the buffer size
  // exceeds max_size: 2000000 > 1048576 gives 1048577, while 10000 < 20000 keeps 10000.
  const Case kCases[] = {
      {"size 10", 0, 1000, 2, 10000, true, true},
      {"SIZE 999 2", 0, 1000, 2, 10000, true, false},
      {"size 1000 1", 0, 1000, 2, 10000, false, true},
      {"size 5K 4", 0, 5120, 4, 10000, false, false},
      {"size,1m,3", 2000000, 1048576, 3, 1048577, false, false},
      {"size 20000 3", 10000, 20000, 3, 10000, false, false},
      {"size x y", 0, 1000, 2, 10000, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rotation);
    messages_.Clear();
    auto log = Create(std::string("short logs/rot.log ") + c.rotation, c.buffer_size);
    ASSERT_GE(log->slot, 0);
    EXPECT_EQ(log->max_size, c.max_size);
    EXPECT_EQ(log->file_count, c.file_count);
    EXPECT_EQ(log->flush_limit, c.flush_limit);
    EXPECT_EQ(Lines(1313).size(), c.size_raised ? 1u : 0u);
    EXPECT_EQ(Lines(1314).size(), c.count_raised ? 1u : 0u);
    // Message 1313 carries the log's resolved base name.
    for (const std::string& line : Lines(1313)) {
      EXPECT_EQ(line, Path("logs/rot"));
    }
  }
}

TEST_F(LogFileTest, DateRotationNamesTheFileAfterTheCurrentPeriod) {
  struct Case {
    const char* word;
    uint8_t rotation;
  };
  const Case kCases[] = {
      {"daily", kRotateDaily}, {"Weekly", kRotateWeekly}, {"MONTHLY", kRotateMonthly}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    // The expected name and bounds come from ComputeLogPeriod() on a time read before the log was
    // created.
    time_t before = std::time(nullptr);
    auto log = Create(std::string("short logs/dated.log ") + c.word);
    ASSERT_GE(log->slot, 0);
    EXPECT_EQ(log->rotation, c.rotation);
    struct tm local {};
    localtime_r(&before, &local);
    std::string expected = Path("logs/dated");
    time_t start = 0;
    time_t end = 0;
    ComputeLogPeriod(local, c.rotation, expected, start, end);
    EXPECT_EQ(log->current_path, expected + ".log");
    EXPECT_EQ(log->period_start, start);
    EXPECT_EQ(log->period_end, end);
    EXPECT_LE(log->period_start, before);
    EXPECT_GT(log->period_end, before);
    // The "short" format's header alone, since the period file is new.
    EXPECT_EQ(ReadFile(log->current_path), "#%u\r\n");
  }
  EXPECT_TRUE(messages_.entries().empty());
}

TEST_F(LogFileTest, UnknownRotationWordDisablesTheLog) {
  // The file is still opened, but the unknown word disables the log, and message 1315 names that
  // word.
  auto log = Create("short logs/hourly.log hourly");
  EXPECT_EQ(log->slot, -1);
  EXPECT_EQ(Lines(1315), std::vector<std::string>{"hourly"});
}

TEST_F(LogFileTest, DirectoryTestResolvesAgainstTheLastDirectoryEntered) {
  // The log directory becomes the base of later relative paths.
  auto first = Create("short logs/one.log");
  ASSERT_GE(first->slot, 0);
  EXPECT_EQ(base_dir_, Path("logs"));
  dir_.Write("logs/inner/.keep", "");
  // "inner" resolves against the moved base "logs" and then becomes the base itself.
  auto second = CreateFrom("short inner/two.log");
  ASSERT_GE(second->slot, 0);
  EXPECT_EQ(second->current_path, Path("logs/inner/two.log"));
  EXPECT_EQ(base_dir_, Path("logs/inner"));

  // An absolute path ignores the base and becomes it.
  auto third = CreateFrom("short " + Path("three.log"));
  ASSERT_GE(third->slot, 0);
  EXPECT_EQ(third->current_path, Path("three.log"));
  EXPECT_EQ(base_dir_, dir_.path());
  EXPECT_TRUE(messages_.entries().empty());
}

TEST_F(LogFileTest, MissingDirectoryIsReportedAndTheLogKeptWhenItsFileOpens) {
  // A bare file name is tested whole, which fails; its file is still made in the base directory.
  auto bare = Create("short bare.log");
  EXPECT_GE(bare->slot, 0);
  EXPECT_EQ(Lines(1333), std::vector<std::string>{"bare.log"});
  EXPECT_TRUE(Exists(Path("bare.log")));
  EXPECT_EQ(base_dir_, dir_.path());

  // A backslash after the last "/" ends the tested text.
  messages_.Clear();
  // The tested text ends at the backslash, giving "logs/sub"; the file keeps the backslash in its
  // name.
  auto backslash = Create("short logs/sub\\name.log");
  EXPECT_GE(backslash->slot, 0);
  EXPECT_EQ(Lines(1333), std::vector<std::string>{"logs/sub"});
  EXPECT_TRUE(Exists(Path("logs/sub\\name.log")));

  // A directory that does not exist: reported, and then the file cannot be created.
  messages_.Clear();
  // The missing directory is reported, then creating the file fails with message 1111 for the
  // resolved path, and the base does not move.
  auto missing = Create("short nodir/x.log");
  EXPECT_EQ(missing->slot, -1);
  EXPECT_EQ(Lines(1333), std::vector<std::string>{"nodir"});
  EXPECT_EQ(Lines(1111), std::vector<std::string>{Path("nodir/x.log")});
  EXPECT_EQ(base_dir_, dir_.path());
}

TEST_F(LogFileTest, FileThatCannotBeOpenedDisablesTheLog) {
  // Directories standing where the files belong make both the append open and the size-rotation
  // open (sequence 0 from a fresh sequence file) fail.
  dir_.Write("logs/taken.log/.keep", "");  // a directory where the file should be
  dir_.Write("logs/taken0.log/.keep", "");
  auto appended = Create("short logs/taken.log");
  EXPECT_EQ(appended->slot, -1);
  auto sized = Create("short logs/taken.log size 1000 2");
  EXPECT_EQ(sized->slot, -1);
  EXPECT_EQ(Lines(1111),
            (std::vector<std::string>{Path("logs/taken.log"), Path("logs/taken0.log")}));
}

TEST_F(LogFileTest, BaseNameStopsAtTheFirstDotOfTheFileName) {
  dir_.Write("site.example/logs/.keep", "");
  // The dot in "site.example" belongs to a directory, so the base name ends at "access".
  auto log = Create("short site.example/logs/access.2024.log");
  ASSERT_GE(log->slot, 0);
  EXPECT_EQ(log->base_name, Path("site.example/logs/access"));
  EXPECT_EQ(log->current_path, Path("site.example/logs/access.log"));
}

TEST_F(LogFileTest, OverlongNamesAreRefusedNotCut) {
  // Base names of exactly kMaxLogPath characters fit; the file name with ".log" does not.
  std::string prefix = Path("logs/");
  ASSERT_LT(prefix.size(), kMaxLogPath - 10);
  // The base name here is exactly kMaxLogPath long and fits, but adding ".log" does not, so
  // message 1111 names the file name.
  std::string fits(kMaxLogPath - prefix.size(), 'n');
  auto at_limit = Create("short logs/" + fits);
  EXPECT_EQ(at_limit->slot, -1);
  EXPECT_EQ(Lines(1111), std::vector<std::string>{prefix + fits + ".log"});

  messages_.Clear();
  // Here the base name itself is too long, so message 1111 names the base name.
  std::string too_long(kMaxLogPath, 'x');
  auto over = Create("short logs/" + too_long + ".log");
  EXPECT_EQ(over->slot, -1);
  EXPECT_EQ(Lines(1111), std::vector<std::string>{prefix + too_long});

  // Four characters are left for ".log", so the file name is exactly kMaxLogPath long.
  std::string short_enough(kMaxLogPath - prefix.size() - 4, 's');
  auto fine = Create("short logs/" + short_enough + ".log");
  EXPECT_GE(fine->slot, 0);
  EXPECT_EQ(fine->current_path.size(), kMaxLogPath);
  for (const auto& entry : std::filesystem::directory_iterator(Path("logs"))) {
    EXPECT_LE(entry.path().string().size(), kMaxLogPath);
  }
}

TEST_F(LogFileTest, SurvivesGarbageAndHugeValues) {
  // A path of 1 MiB exceeds the path bound, so the log is disabled.
  std::string huge(1 << 20, 'q');
  auto log = Create("short " + huge);
  EXPECT_EQ(log->slot, -1);
  std::string garbage;
  // A fixed spread of byte values; only the absence of a crash is checked.
  for (int i = 0; i < 4000; ++i) {
    char c = static_cast<char>((i * 131 + 17) % 256);
    garbage += c == '/' ? 'x' : c;  // every name stays inside the test's directory
  }
  // Each value is tried both with the host's formats and without any.
  for (const std::string& value : {garbage, "short logs/g.log " + garbage, "short " + garbage}) {
    (void)Create(value);
    (void)CreateLogFile(value, {}, 0, base_dir_, dir_.path() + "/config/logseq.dat");
  }
}

// The sequence file: exactly 4 bytes, little-endian, the last number handed out plus one.
class LogSequenceTest : public LogFileTest {
 protected:
  std::string SequencePath() const { return Path("config/logseq.dat"); }
  void WriteSequence(std::string bytes) { dir_.Write("config/logseq.dat", bytes); }
  // The four bytes, least significant first, in the layout NextLogSequence() reads and writes.
  std::string Stored(int32_t value) {
    auto u = static_cast<uint32_t>(value);
    return std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                       static_cast<char>(u >> 24)};
  }
};

// A missing file gives 0 and is created holding 1; after that each call stores its result plus
// one, cycling through three files.
TEST_F(LogSequenceTest, CountsRoundTheFilesStartingFromAMissingFile) {
  ASSERT_FALSE(Exists(SequencePath()));
  const int kExpected[] = {0, 1, 2, 0, 1, 2, 0};
  for (int expected : kExpected) {
    EXPECT_EQ(NextLogSequence(SequencePath(), 3), expected);
    EXPECT_EQ(ReadFile(SequencePath()), Stored(expected + 1));
  }
}

TEST_F(LogSequenceTest, ContinuesFromTheStoredValue) {
  struct Case {
    std::string stored;
    int file_count;
    int result;
  };
  // Stored 2 with 5 files gives 3 - 1 = 2; 5 gives 6 > 5, reset to 1, so 0; -5 gives -4 < 1, so 0.
  // INT_MAX + 1 is computed in 64 bits and then reset. A 2-byte file counts as 0, and bytes after
  // the first four are ignored and dropped on rewrite.
  const Case kCases[] = {
      {Stored(2), 5, 2},
      {Stored(5), 5, 0},
      {Stored(7), 3, 0},  // fewer files than before: starts again
      {Stored(0), 3, 0},
      {Stored(-5), 3, 0},  // a damaged file never gives a negative number
      {Stored(INT_MAX), 3, 0},
      {"\x01\x00", 3, 0},  // too short: a fresh start
      {Stored(1) + "tail", 3, 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.result);
    WriteSequence(c.stored);
    EXPECT_EQ(NextLogSequence(SequencePath(), c.file_count), c.result);
    EXPECT_EQ(ReadFile(SequencePath()), Stored(c.result + 1));
  }
}

// Period boundaries in a zone with daylight saving time, so that midnights are local ones.
class LogPeriodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The caller's TZ is saved so that TearDown() can restore it, or unset it when there was none.
    if (const char* tz = ::getenv("TZ")) {
      saved_tz_ = tz;
    }
    ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    ::tzset();
  }
  void TearDown() override {
    if (saved_tz_) {
      ::setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_tz_;
};

struct tm LocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  // -1 lets mktime decide whether daylight saving time applies.
  t.tm_isdst = -1;
  return t;
}

TEST_F(LogPeriodTest, PeriodsStartAtLocalMidnight) {
  struct Case {
    const char* name;
    struct tm local;
    uint8_t rotation;
    time_t start;
    time_t end;
    const char* suffix;
  };
  // The 23- and 25-hour days differ by 82800 and 90000 seconds, and the summer-time week by 604800
  // - 3600. The 14th at 26:00 normalises to the 15th, which is day 75 of a leap year; 32 January
  // becomes day 32. The 1 January 2025 week starts on the previous Sunday, in December, and 75 / 7
  // gives "_w10".
  const Case kCases[] = {
      {"daily", LocalTime(2024, 3, 15, 13, 45, 10), kRotateDaily, 1710475200, 1710561600, "_d75"},
      {"daily, 23-hour day", LocalTime(2024, 3, 10, 12, 0, 0), kRotateDaily, 1710046800, 1710129600,
       "_d70"},
      {"daily, 25-hour day", LocalTime(2024, 11, 3, 23, 59, 59), kRotateDaily, 1730606400,
       1730696400, "_d308"},
      {"daily, 26 o'clock", LocalTime(2024, 3, 14, 26, 0, 0), kRotateDaily, 1710475200, 1710561600,
       "_d75"},
      {"daily, 32 January", LocalTime(2024, 1, 32, 0, 0, 0), kRotateDaily, 1706763600, 1706850000,
       "_d32"},
      {"weekly on a Sunday, 1 January", LocalTime(2023, 1, 1, 8, 0, 0), kRotateWeekly, 1672549200,
       1673154000, "_w0"},
      {"weekly, 1 January on a Wednesday", LocalTime(2025, 1, 1, 0, 0, 0), kRotateWeekly,
       1735448400, 1736053200, "_w0"},
      {"weekly across the change to summer time", LocalTime(2024, 3, 15, 9, 0, 0), kRotateWeekly,
       1710046800, 1710648000, "_w10"},
      {"monthly, January", LocalTime(2024, 1, 20, 10, 0, 0), kRotateMonthly, 1704085200, 1706763600,
       "_m0"},
      {"monthly, December", LocalTime(2024, 12, 31, 23, 59, 59), kRotateMonthly, 1733029200,
       1735707600, "_m11"},
      {"none", LocalTime(2024, 12, 31, 23, 59, 59), kRotateNone, 0, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // "base" shows that the suffix is appended rather than replacing the text.
    std::string suffix = "base";
    // -1 shows that both bounds are overwritten, including with 0 for kRotateNone.
    time_t start = -1;
    time_t end = -1;
    ComputeLogPeriod(c.local, c.rotation, suffix, start, end);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(end, c.end);
    EXPECT_EQ(suffix, std::string("base") + c.suffix);
  }
}

}  // namespace
}  // namespace vellod
