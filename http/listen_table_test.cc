#include "http/listen_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/message_numbers.h"
#include "base/text.h"
#include "tests/support/message_capture.h"

namespace vellod {
namespace {

struct Expected {
  std::string host;
  uint16_t port;
};

struct Case {
  const char* value;
  uint16_t default_port;
  std::vector<Expected> entries;
};

TEST(ParseListenValueTest, PiecesBecomeEntries) {
  const Case kCases[] = {
      {"8080,10.0.0.1:81", 80, {{"", 8080}, {"10.0.0.1", 81}}},
      {"10.0.0.1", 25, {{"10.0.0.1", 25}}},           // dotted host: the default port
      {"8080", 80, {{"", 8080}}},                     // bare port on all addresses
      {"garbage", 80, {{"", 0}}},                     // not a number: the system chooses
      {"127.0.0.1:0", 110, {{"127.0.0.1", 110}}},     // port 0 after a colon: the default
      {"127.0.0.1:http", 119, {{"127.0.0.1", 119}}},  // not a number after a colon
      {"localhost:8000", 80, {{"localhost", 8000}}},  // a name with a colon
      {":8001", 80, {{"", 8001}}},                    // empty host: all addresses
      {"8080,,8081,", 80, {{"", 8080}, {"", 8081}}},  // empty pieces are skipped
      {"127.0.0.1:70000", 80, {{"127.0.0.1", 80}}},   // beyond the port range: not a number
      {"70000", 80, {{"", 0}}},
      {"-5", 80, {{"", 0}}},
      {"8080x", 80, {{"", 8080}}},  // digits first: read as far as they go
      {"", 80, {}},
      {"a-very-long-host-name.example:82", 80, {{"a-very-long-host-na", 82}}},  // cut to 19
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    ListenTable table;
    ParseListenValue(table, c.value, kProtocolSmtp, c.default_port);
    ASSERT_EQ(table.count, static_cast<int>(c.entries.size()));
    for (int i = 0; i < table.count; ++i) {
      EXPECT_EQ(TextOf(table.entries[i].host), c.entries[i].host);
      EXPECT_EQ(table.entries[i].port, c.entries[i].port);
      EXPECT_EQ(table.entries[i].protocol, kProtocolSmtp);
      EXPECT_FALSE(table.entries[i].socket.valid());
    }
  }
}

TEST(ParseListenValueTest, KeysAddToOneTableOfEight) {
  MessageCapture capture;
  ListenTable table;
  ParseListenValue(table, "8001,8002,8003,8004,8005", kProtocolHttp, 80);
  ParseListenValue(table, "9001,9002,9003,9004,9005", kProtocolPop3, 110);
  ASSERT_EQ(table.count, kMaxListenEntries);
  EXPECT_EQ(table.entries[4].port, 8005);
  EXPECT_EQ(table.entries[4].protocol, kProtocolHttp);
  EXPECT_EQ(table.entries[7].port, 9003);
  EXPECT_EQ(table.entries[7].protocol, kProtocolPop3);
  // One report for each piece that found no room.
  EXPECT_EQ(capture.Count(kMsgReport), 2);

  table.Clear();
  EXPECT_EQ(table.count, 0);
  ParseListenValue(table, "8080", kProtocolHttp, 80);
  EXPECT_EQ(table.count, 1);
  EXPECT_EQ(table.entries[0].port, 8080);
}

TEST(LeadingNumberTest, ReadsLikeAConfigurationNumber) {
  struct NumberCase {
    const char* text;
    bool is_number;
    long value;
  };
  const NumberCase kCases[] = {
      {"81", true, 81},
      {" 81", true, 81},
      {"+7", true, 7},
      {"-7", true, -7},
      {"12ab", true, 12},
      {"ab12", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"99999999999999999999", true, 999999999},  // cut short, never overflowed
  };
  for (const NumberCase& c : kCases) {
    SCOPED_TRACE(c.text);
    long value = -1;
    EXPECT_EQ(LeadingNumber(c.text, value), c.is_number);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace
}  // namespace vellod
