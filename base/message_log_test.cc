/*
 * Exercises the message log against a small catalogue written into a temporary installation. The
 * tests cover which stamp and files each number range gets, how arguments fill conversions and how
 * a comma cuts a catalogue text. They also cover console and unknown-number output, line cutting,
 * appending system error text, and keeping the previous log for one generation. Each test starts
 * with a freshly loaded catalogue and an emptied server log. TearDown clears the log place, so
 * later tests write no files here.
 */
#include "base/message_log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/http_date.h"
#include "base/text.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

// A private installation directory with a small catalogue; restores the global state after.
class MessageLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("admin/.keep", "");
    dir_.Write("config/qorerr.txt",
               "# catalogue\n"
               "1001,HTTP service started\n"
               "1118,Report: %s\n"
               "1119,Cannot bind %s port %d error %d\n"
               "1501,Connections %d\n"
               "1504,Bytes %u low %u high\n"
               "1320,Percent %% and %x gone%\n"
               "1112,System: %s\n"
               "1300,Comma, here\n"
               "1002,Service stopped\n");
    SetMessageLogPlace(dir_.path(), false);
    ComputeZoneText();
    char date[kHttpDateSize];
    FormatHttpDate(date, 0);
    // Nine is the eight intact entries plus the entry numbered 0 that the comma in the 1300 text
    // creates. "Service stopped" is left without a partner and is dropped.
    ASSERT_EQ(LoadMessageCatalogue(), 9);
  }
  // With no installation directory, messages from later tests reach only the observer.
  void TearDown() override { SetMessageLogPlace("", false); }

  std::string Log() { return Read("admin/qorserver.log"); }
  std::string History() { return Read("admin/qorserver.his"); }
  std::string Read(const std::string& name) {
    std::string text;
    FILE* f = std::fopen((dir_.path() + "/" + name).c_str(), "rb");
    if (f == nullptr) {
      // "<missing>" tells an absent file apart from an empty one, which the console test relies
      // on.
      return "<missing>";
    }
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      text.append(chunk, n);
    }
    std::fclose(f);
    return text;
  }

  TempDir dir_;
};

TEST_F(MessageLogTest, NumberRangesChooseStampAndFiles) {
  // Read once; the cached stamp is expected not to change during the three calls.
  const std::string stamp = TheClock().Current().log_stamp;
  LogMessage(kMsgReport, "Exception in initialising Http Request");
  LogMessage(kMsgServiceStarted);
  LogMessage(kMsgConnectionCount, 42);
  // 1118 and 1001 are below 1200 and carry the stamp, while 1501 does not. Only 1001 (below 1100)
  // and 1501 (above 1500) reach the history.
  EXPECT_EQ(Log(), stamp + "Report: Exception in initialising Http Request\n" + stamp +
                       "HTTP service started\nConnections 42\n");
  EXPECT_EQ(History(), stamp + "HTTP service started\nConnections 42\n");
}

TEST_F(MessageLogTest, ArgumentsFillConversionsInOrder) {
  LogMessage(kMsgBindHostFailed, "www.example.org", 80, -98);
  LogMessage(kMsgBytesReceived, 0xFFFFFFF0u, 1);
  LogMessage(kMsgNoErrorReplies);
  std::string log = Log();
  EXPECT_NE(log.find("Cannot bind www.example.org port 80 error -98\n"), std::string::npos) << log;
  // %u prints the unsigned value of a low half.
  EXPECT_NE(log.find("Bytes 4294967280 low 1 high\n"), std::string::npos) << log;
  // "%%" and "%x" each vanish without taking an argument, and the trailing lone "%" is dropped.
  EXPECT_NE(log.find("Percent  and  gone\n"), std::string::npos) << log;
}

TEST_F(MessageLogTest, CommaCutsTextAndStartsAnEntryNumberedZero) {
  ASSERT_NE(CatalogueText(1300), nullptr);
  EXPECT_EQ(*CatalogueText(1300), "Comma");
  ASSERT_NE(CatalogueText(0), nullptr);
  // " here" reads as the number 0 and takes the next token as its text; "Service stopped" is then
  // a final number without a text.
  EXPECT_EQ(*CatalogueText(0), "1002");
}

TEST_F(MessageLogTest, ConsoleModeWritesNoFiles) {
  SetMessageLogPlace(dir_.path(), true);
  testing::internal::CaptureStdout();
  LogMessage(kMsgServiceStarted);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("HTTP service started\n"), std::string::npos);
  // The log stays as LoadMessageCatalogue emptied it, and the history file is never created.
  EXPECT_EQ(Log(), "");
  EXPECT_EQ(History(), "<missing>");
}

TEST_F(MessageLogTest, UnknownNumberGoesToStandardOutputOnly) {
  MessageCapture capture;
  testing::internal::CaptureStdout();
  LogMessage(4242, "ignored");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Error No 4242  not found \n");
  EXPECT_EQ(Log(), "");
  // The observer is still told of the unknown number.
  ASSERT_EQ(capture.numbers(), std::vector<int>{4242});
}

TEST_F(MessageLogTest, LongLinesAreCut) {
  LogMessage(kMsgReport, std::string(10000, 'x'));
  std::string log = Log();
  // Stamp, cut text and line break together come to exactly kMaxMessageLine bytes.
  EXPECT_EQ(log.size(), kMaxMessageLine);
  EXPECT_EQ(log.back(), '\n');
}

TEST_F(MessageLogTest, SystemErrorAppendsToDestination) {
  char reason[64] = "Socket Error: ";
  LogSystemError(ENOENT, reason);
  EXPECT_STREQ(reason, "Socket Error: No such file or directory");
  EXPECT_NE(Log().find("System: No such file or directory\n"), std::string::npos);
  char tiny[8] = "ab";
  LogSystemError(ENOENT, tiny);
  EXPECT_STREQ(tiny, "abNo su");
}

TEST_F(MessageLogTest, ReloadingEmptiesTheServerLogButNotTheHistory) {
  LogMessage(kMsgServiceStarted);
  // Loading empties the server log, but the history file is not touched by the load, so it keeps
  // the earlier line.
  ASSERT_EQ(LoadMessageCatalogue(), 9);
  EXPECT_EQ(Log(), "");
  EXPECT_NE(History().find("HTTP service started"), std::string::npos);
}

// The messages that led up to a crash survive the next start in qorserver.log.1, for one start:
// the start after it replaces them, and a start after an empty log keeps them.
TEST_F(MessageLogTest, TheLogOfThePreviousStartIsKeptOneGeneration) {
  LogMessage(kMsgReport, "before the crash");
  ASSERT_EQ(LoadMessageCatalogue(), 9);
  EXPECT_EQ(Log(), "");
  EXPECT_NE(Read("admin/qorserver.log.1").find("Report: before the crash\n"), std::string::npos);

  ASSERT_EQ(LoadMessageCatalogue(), 9);  // the log was empty: the kept one stays
  EXPECT_NE(Read("admin/qorserver.log.1").find("before the crash"), std::string::npos);

  LogMessage(kMsgReport, "second run");
  // The log now holds a line, so rotation replaces the kept generation.
  ASSERT_EQ(LoadMessageCatalogue(), 9);
  const std::string kept = Read("admin/qorserver.log.1");
  EXPECT_NE(kept.find("Report: second run\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("before the crash"), std::string::npos) << kept;
}

}  // namespace
}  // namespace vellod
