/*
 * Checks the text conversions with tables of inputs and expected results, and how the server's
 * arguments are built from a command line.
 */
#include "panel/counter_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "panel/service_control.h"

namespace vellod {
namespace {

TEST(GroupThousandsTest, CommasBetweenGroupsOfThreeFromTheRight) {
  struct Case {
    const char* digits;
    const char* grouped;
  };
  // Includes the empty text, the largest 64-bit unsigned value and signed values.
  constexpr Case kCases[] = {
      {"", ""},
      {"0", "0"},
      {"12", "12"},
      {"123", "123"},
      {"1234", "1,234"},
      {"123456", "123,456"},
      {"1234567", "1,234,567"},  // seven digits: three groups
      {"18446744073709551615", "18,446,744,073,709,551,615"},
      {"-1234", "-1,234"},
      {"-123456", "-123,456"},  // the sign never stands alone before a comma
      {"-12", "-12"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.digits);
    EXPECT_EQ(GroupThousands(c.digits), c.grouped);
  }
}

TEST(FormatRunTimeTest, TimeOfDayThatStartsAgainEveryDay) {
  struct Case {
    int64_t seconds;
    const char* text;
  };
  // 25 hours is 90000 seconds, and 90000 - 86400 = 3600 shows 01:00:00; a negative time shows
  // zero.
  constexpr Case kCases[] = {
      {0, "00:00:00"},     {59, "00:00:59"},        {3661, "01:01:01"}, {86399, "23:59:59"},
      {86400, "00:00:00"}, {25 * 3600, "01:00:00"}, {-5, "00:00:00"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(FormatRunTime(c.seconds), c.text);
  }
}

TEST(CounterTextsTest, CountersBecomeTheSixTexts) {
  PanelCounters counters{};
  counters.run_seconds = 3725;
  counters.connections = 1234;
  counters.active_connections = 7;
  counters.requests = 1234567;
  counters.bytes_received = 5000000000ull;
  counters.bytes_sent = 999;
  // 3725 seconds is 3600 + 2 * 60 + 5, so 01:02:05; 999 needs no comma.
  CounterTexts expected{"01:02:05", "1,234", "7", "1,234,567", "5,000,000,000", "999"};
  EXPECT_EQ(MakeCounterTexts(counters), expected);
  EXPECT_EQ(InitialCounterTexts(), (CounterTexts{"00:00:00", "0", "0", "0", "0", "0"}));
}

TEST(ServerInitArgumentsTest, ThreeWordsAfterTheFirstThenServiceMode) {
  struct Case {
    std::vector<std::string> command_line;
    std::vector<std::string> arguments;
  };
  // The first word and at most three after it are kept, then "s" is added; an empty command line
  // gives an empty first word.
  const Case kCases[] = {
      {{"one", "two", "three", "four", "five"}, {"one", "two", "three", "four", "s"}},
      {{"vellod"}, {"vellod", "s"}},
      {{"vellod", "D2"}, {"vellod", "D2", "s"}},
      {{}, {"", "s"}},
  };
  for (const Case& c : kCases) {
    std::vector<char*> argv;
    for (const std::string& word : c.command_line) {
      // argv points into the strings of the case, which outlive the call.
      argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    EXPECT_EQ(ServerInitArguments(static_cast<int>(c.command_line.size()), argv.data()),
              c.arguments);
  }
}

}  // namespace
}  // namespace vellod
