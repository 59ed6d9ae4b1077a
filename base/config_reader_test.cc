/*
 * Tests for reading and splitting configuration text. ReadConfigText reads a file and prepares its
 * text: it removes block, line and '#' comments, turns CR LF into LF and counts lines, and an
 * unclosed comment leaves the text as it was and logs a message. The tests then check
 * ConfigCursor's split of the prepared text into key and value, and the word, number, size and
 * environment helpers that turn values into settings. MessageCapture counts the messages each case
 * logs.
 */
#include "base/config_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

// Writes `raw` to a file in a fresh temporary directory and returns the prepared text, expecting
// ReadConfigText to succeed with 0; `lines`, when given, receives the line count.
std::string Prepared(const std::string& raw, int* lines = nullptr) {
  TempDir dir;
  std::string text;
  EXPECT_EQ(ReadConfigText(dir.Write("f.cfg", raw), text, lines), 0);
  return text;
}

TEST(ConfigReaderTest, CommentsAndHashLinesAreRemoved) {
  struct Case {
    const char* raw;
    const char* prepared;
  };
  // Block comments vanish and the spaces around them stay ("a 1  b"). "//" starts a line comment,
  // so a URL loses everything after "http:". CR LF becomes LF. A line whose first non-blank is '#'
  // is dropped, even as a last line with no line feed. A block comment that spans lines joins
  // them.
  const Case kCases[] = {
      {"a 1 /* gone */ b\n", "a 1  b\n"},
      {"url http://host/x\nnext\n", "url http:\nnext\n"},
      {"k v\r\nk2 v2\r\n", "k v\nk2 v2\n"},
      {"  # note\nkey value\n#last", "key value\n"},
      {"key /* multi\nline */ value\n", "key  value\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(Prepared(c.raw), c.prepared);
  }
}

TEST(ConfigReaderTest, SlashStarSlashIsAWholeComment) {
  EXPECT_EQ(Prepared("a /*/ b */ c\n"), "a  b */ c\n");
  EXPECT_EQ(Prepared("a /*/b\nc */d\n"), "a b\nc */d\n");
}

TEST(ConfigReaderTest, UnterminatedCommentsReportAndStopThePasses) {
  // The capture counts every message logged while it lives, so its counts add up across the two
  // calls below.
  MessageCapture capture;
  // An open block comment: the line comment and CR LF passes are skipped.
  EXPECT_EQ(Prepared("a // x\r\nb /* open\n"), "a // x\r\nb /* open\n");
  EXPECT_EQ(capture.Count(kMsgOpenComment), 1);
  // A line comment on the last line without a line feed.
  EXPECT_EQ(Prepared("a 1\r\nb 2 // tail"), "a 1\r\nb 2 // tail");
  EXPECT_EQ(capture.Count(kMsgOpenComment), 2);
}

TEST(ConfigReaderTest, CountsLinesAndStopsAtZeroBytes) {
  int lines = 0;
  // The last line counts although no line feed ends it.
  EXPECT_EQ(Prepared("a\nb\nc", &lines), "a\nb\nc");
  EXPECT_EQ(lines, 3);
  // The explicit length 8 keeps the zero byte in the string, and the prepared text stops just
  // before it.
  EXPECT_EQ(Prepared(std::string("a 1\nb\0c\n", 8)), "a 1\nb");
}

TEST(ConfigReaderTest, MissingFileFails) {
  TempDir dir;
  MessageCapture capture;
  std::string text = "old";
  // The notice of a missing file also goes to standard output, which is captured to check its
  // exact wording.
  testing::internal::CaptureStdout();
  EXPECT_EQ(ReadConfigText(dir.path() + "/none.cfg", text), -1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Cannot find " + dir.path() + "/none.cfg file specified in configuration \n"),
            std::string::npos);
  EXPECT_EQ(capture.Count(kMsgSystemError), 1);
}

TEST(ConfigReaderTest, LinesSplitIntoKeyAndValue) {
  // Spaces around a line are trimmed and blank or whitespace-only lines are skipped. A space, tab
  // or comma ends the key, and the value is the rest, inner spaces kept. A key alone gives an
  // empty value.
  std::string text = "  Key value here  \n\n\t \nkey2,v2\nalone\nk\tx y\n";
  ConfigCursor cursor(text);
  std::vector<std::pair<std::string, std::string>> lines;
  ConfigLine line;
  while (cursor.Next(line)) {
    lines.emplace_back(line.key, line.value);
  }
  std::vector<std::pair<std::string, std::string>> expected = {
      {"Key", "value here"}, {"key2", "v2"}, {"alone", ""}, {"k", "x y"}};
  EXPECT_EQ(lines, expected);
}

TEST(ConfigReaderTest, OverlongValuesAreReportedAndCut) {
  MessageCapture capture;
  // A 5000-character value is cut to kMaxConfigValue and reported once.
  std::string text = "key " + std::string(5000, 'v') + "\n";
  ConfigCursor cursor(text);
  ConfigLine line;
  ASSERT_TRUE(cursor.Next(line));
  EXPECT_EQ(line.value.size(), kMaxConfigValue);
  EXPECT_EQ(capture.Count(kMsgValueLong), 1);
}

TEST(ConfigReaderTest, WordsAndNumbers) {
  // NextWord consumes `rest` word by word, with space, comma, tab and newline all separating
  // words, and gives an empty word once nothing is left.
  std::string_view rest = " one,two\tthree\nfour ";
  EXPECT_EQ(NextWord(rest), "one");
  EXPECT_EQ(NextWord(rest), "two");
  EXPECT_EQ(NextWord(rest), "three");
  EXPECT_EQ(NextWord(rest), "four");
  EXPECT_EQ(NextWord(rest), "");
  // ParseNumber reads a leading signed number and ignores what follows it. No digits give 0, and a
  // number too large for int saturates at 2147483647.
  EXPECT_EQ(ParseNumber("42abc"), 42);
  EXPECT_EQ(ParseNumber("-7"), -7);
  EXPECT_EQ(ParseNumber("x"), 0);
  EXPECT_EQ(ParseNumber("99999999999999999999"), 2147483647);
}

TEST(ConfigReaderTest, SizesTakeUnitsAndReportNonPositive) {
  struct Case {
    const char* word;
    int result;
    bool reported;
  };
  // K multiplies by 1024 and M by 1048576, in either case: 10K is 10240 and 2m is 2097152. 9999M
  // saturates at INT_MAX. Zero, negative or unreadable sizes give -1 with one kMsgBadSize report.
  const Case kCases[] = {
      {"10K", 10240, false}, {"2m", 2097152, false}, {"500", 500, false},         {"0", -1, true},
      {"-5K", -1, true},     {"abc", -1, true},      {"9999M", 2147483647, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    MessageCapture capture;
    EXPECT_EQ(ParseSize("cache_size", c.word), c.result);
    EXPECT_EQ(capture.Count(kMsgBadSize), c.reported ? 1 : 0);
  }
  MessageCapture quiet;
  // Without a setting name a bad size still gives -1 but logs nothing.
  EXPECT_EQ(ParseSize(nullptr, "0"), -1);
  EXPECT_TRUE(quiet.entries().empty());
}

TEST(ConfigReaderTest, EnvironmentExpandsTheFirstReferenceOnly) {
  ::setenv("VELLOD_CFG_A", "/opt/a", 1);
  ::unsetenv("VELLOD_CFG_NONE");
  struct Case {
    const char* value;
    const char* expanded;
    int reports;
  };
  // Only the first %NAME% is replaced. A percent sign with no closing one, or none at all, leaves
  // the value unchanged. Each case gives the expected text and the number of reports of a name
  // with no value.
  const Case kCases[] = {
      {"%VELLOD_CFG_A%/htdocs", "/opt/a/htdocs", 0},
      {"%VELLOD_CFG_A%/x/%VELLOD_CFG_A%", "/opt/a/x/%VELLOD_CFG_A%", 0},
      {"pre %VELLOD_CFG_NONE%/tail", "pre %VELLOD_CFG_NONE", 1},
      {"50% only", "50% only", 0},
      {"no percent", "no percent", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    MessageCapture capture;
    std::string value = c.value;
    ExpandEnvironment(value);
    EXPECT_EQ(value, c.expanded);
    EXPECT_EQ(capture.Count(kMsgNoEnvironmentValue), c.reports);
  }
}

}  // namespace
}  // namespace vellod
