/*
 * Checks log line rendering against a request built the way a handler holds one. SetUp() publishes
 * a clock time, receives a fixed request into a buffer with spare room behind it, and fills the
 * other fields of the record with fixed values, so each test can compare Line() output with exact
 * text. Line() parses a format with ParseLogFormat() and renders it through FormatLogLine() into
 * an area of a chosen size. Tests that call Receive() again replace the whole record, so fields
 * set in SetUp() fall back to zero unless they are set anew. RequestHeaderValue() is checked on
 * its own with a bare record.
 */
#include "logging/log_line.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/http_date.h"
#include "http/listen_table.h"
#include "http/parse_request.h"
#include "http/request_framing.h"
#include "logging/log_format.h"

namespace vellod {
namespace {

constexpr char kRequest[] =
    "GET /docs/a.html?x=1&y=2 HTTP/1.1\r\n"
    "Host: www.example.test\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux)\r\n"
    "Referer: /start page.html\r\n"
    "Cookie: a=1; b=2\r\n"
    "Authorization: Basic YWxpY2U6c2VjcmV0\r\n"
    "Content-Length: 42\r\n"
    "\r\n";

// A request as a handler holds it after dispatch: received into its buffer, framed, parsed in
// place, its path taken away by the dispatcher, and the reply written behind the request's bytes.
class LogLineTest : public ::testing::Test {
 protected:
  // Publishing 1700000000 while request_time is 3 seconds earlier makes "%T" give 3. The content
  // length (42) and the reply bytes (1234) differ, so no directive can pass by showing the wrong
  // one.
  void SetUp() override {
    ComputeZoneText();
    TheClock().Publish(1700000000);
    Receive(kRequest);
    request_.client_address_text[0] = '\0';
    std::strcpy(request_.client_address_text, "10.0.0.7");
    request_.status = 200;
    request_.content_length = 42;
    request_.reply_bytes = 1234;
    request_.server_port = 8080;
    request_.server_name = server_name_;
    request_.request_time = 1700000000 - 3;
    request_.user = user_;
    request_.client_name = client_name_;
    request_.file_path = file_path_;
    listen_entry_.host[0] = '\0';
    std::strcpy(listen_entry_.host, "127.0.0.1");
    request_.listen_entry = &listen_entry_;
  }

  // The buffer gets 4096 spare bytes so that the reply can lie behind the request, as it does in a
  // handler. Framing runs on a copy of the text, and the zero byte at frame.text_end ends the text
  // the parser reads. Resetting request_ drops everything set before, the client address text
  // included.
  void Receive(const std::string& text) {
    buffer_.assign(text.size() + 4096, '\0');
    std::memcpy(buffer_.data(), text.data(), text.size());
    RequestFrame frame;
    std::string bytes = text;
    ASSERT_EQ(AdvanceFrame(frame, bytes, kMaxHeadBytes), FrameStep::kComplete);
    buffer_[static_cast<size_t>(frame.text_end)] = '\0';
    request_ = HttpRequest{};
    request_.buffer = buffer_.data();
    request_.received = static_cast<int32_t>(text.size());
    request_.method = kHttpGet;
    ASSERT_NE(
        ParseRequest(request_, frame.head, std::span<char>(buffer_.data(), frame.text_end)),
        nullptr);
    // The dispatcher's path lives elsewhere; the query stays in the buffer behind its "?".
    std::string_view target = request_.uri;
    // Without a "?", mark is npos, so substr keeps the whole target as the path and the query is
    // not set here.
    size_t mark = target.find('?');
    if (mark != std::string_view::npos) {
      request_.query = request_.uri + mark + 1;
    }
    path_ = std::string(target.substr(0, mark));
    // uri points into path_, so path_ must outlive every Line() call, and uri must be set again
    // whenever path_ is assigned.
    request_.uri = path_.data();
    // The reply area behind the request holds the reply; no line may show it.
    std::memcpy(buffer_.data() + text.size(), "HTTP/1.1 200 OK\r\nSecret: reply\r\n", 33);
  }

  // The EXPECT_LE checks that FormatLogLine() never reports more bytes than the area it was given.
  std::string Line(const std::string& format, size_t area = kLogLineArea) {
    LogFieldList fields = ParseLogFormat(format);
    std::vector<char> line(area);
    size_t length = FormatLogLine(request_, &fields, line);
    EXPECT_LE(length, area);
    return std::string(line.data(), length);
  }

  std::vector<char> buffer_;
  std::string path_;
  HttpRequest request_{};
  ListenEntry listen_entry_;
  char server_name_[32] = "www example test";
  char user_[8] = "alice";
  char client_name_[16] = "client.test";
  char file_path_[32] = "/srv/docs/a b.html";
};

TEST_F(LogLineTest, EachDirectiveWritesItsValue) {
  ::setenv("VELLOD_LOG_TEST", "one two\"", 1);
  struct Case {
    const char* format;
    std::string line;
  };
  // "%B" is the received byte count, strlen(kRequest), and "%T" is the 3 seconds set up in
  // SetUp(). "%m" gives "Get" because Receive() sets kHttpGet. Header names in "%{...}i" match in
  // any case.
  const Case kCases[] = {
      {"%h", "10.0.0.7\r\n"},
      {"%a", "10.0.0.7\r\n"},
      {"%A", "127.0.0.1\r\n"},
      {"%b", "1234\r\n"},
      {"%B", std::to_string(std::strlen(kRequest)) + "\r\n"},
      {"%C", "a=1;+b=2\r\n"},
      {"%{VELLOD_LOG_TEST}e", "one+two\\x22\r\n"},
      {"%{VELLOD_LOG_UNSET}e", "-\r\n"},
      {"%e", "-\r\n"},
      {"%f", "/srv/docs/a+b.html\r\n"},
      {"%H", "HTTP/1.1\r\n"},
      {"%{User-Agent}i", "Mozilla/5.0+(X11;+Linux)\r\n"},
      {"%{referer}i", "/start+page.html\r\n"},
      {"%{HOST}i", "www.example.test\r\n"},
      {"%{Content-Length}i", "42\r\n"},
      {"%{Authorization}i", "[hidden]\r\n"},
      {"%{Accept}i", "-\r\n"},
      {"%{X-Other}i", "-\r\n"},
      {"%l", "client.test\r\n"},
      {"%m", "Get\r\n"},
      {"%o", "\r\n"},
      {"%p", "8080\r\n"},
      {"%q", "x=1&y=2\r\n"},
      {"%r", "GET+/docs/a.html?x=1&y=2+HTTP/1.1\r\n"},
      {"%s", "200\r\n"},
      {"%t", std::string(TheClock().Current().log_stamp) + "\r\n"},
      {"%T", "3\r\n"},
      {"%u", "alice\r\n"},
      {"%U", "/docs/a.html\r\n"},
      {"%v", "www+example+test\r\n"},
      {"%>s", "s\r\n"},
      {"[%u]", "[alice]\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(Line(c.format), c.line);
  }
  ::unsetenv("VELLOD_LOG_TEST");
}

TEST_F(LogLineTest, AbsentValuesAndOtherStatesOfTheRequest) {
  // With the address text emptied, "%h" falls back to the numeric client_address.
  request_.client_address_text[0] = '\0';
  request_.client_address = 0x0701000a;  // 10.0.1.7 in network order
  request_.user = nullptr;
  request_.client_name = nullptr;
  request_.cookie = nullptr;
  request_.file_path = nullptr;
  request_.query = nullptr;
  request_.listen_entry = nullptr;
  request_.http11 = 0;
  request_.content_length = 0;
  // 418 renders as "Unknown Error" with its blank kept, because "s" is not among the directives
  // whose blanks become "+".
  request_.status = 418;
  request_.method = kHttpHead;
  EXPECT_EQ(Line("%h %A %u %l %C %f %q %H %{Content-Length}i %s %m"),
            "10.0.1.7 - - - - - - HTTP/1.0 - Unknown Error Head\r\n");
  // With neither an address text nor a number, "%a" gives "-".
  request_.client_address = 0;
  EXPECT_EQ(Line("%a"), "-\r\n");
  // Each method bit maps to its capitalised name, whatever the method text in the buffer says.
  const std::pair<uint8_t, const char*> kMethods[] = {{kHttpGet, "Get"},   {kHttpPost, "Post"},
                                                      {kHttpHead, "Head"}, {kHttpDelete, "Delete"},
                                                      {kHttpPut, "Put"},   {kHttpTrace, "Trace"}};
  for (auto [bit, name] : kMethods) {
    request_.method = bit;
    EXPECT_EQ(Line("%m"), std::string(name) + "\r\n");
  }
}

TEST_F(LogLineTest, CombinedFormatGivesTheUsualLine) {
  const std::string line = Line(R"(%h %l %u %t "%r" %s %b "%{Referer}i" "%{User-agent}i")");
  const std::string stamp(TheClock().Current().log_stamp);
  EXPECT_EQ(line, "10.0.0.7 client.test alice " + stamp +
                      " \"GET+/docs/a.html?x=1&y=2+HTTP/1.1\" 200 1234 \"/start+page.html\" "
                      "\"Mozilla/5.0+(X11;+Linux)\"\r\n");
}

TEST_F(LogLineTest, FormatWithoutFieldsWritesOneLineFeed) {
  std::vector<char> line(kLogLineArea);
  EXPECT_EQ(FormatLogLine(request_, nullptr, line), 1u);
  EXPECT_EQ(line[0], '\n');
  // Literal text alone yields no fields, and it renders like a null list: one LF.
  LogFieldList none = ParseLogFormat("no directives here");
  EXPECT_EQ(FormatLogLine(request_, &none, line), 1u);
}

TEST_F(LogLineTest, RequestTextCannotEndAFieldOrALine) {
  // The target holds a quote, a raw \x01 and a percent escape, which stays undecoded. The quote
  // and blanks of the User-Agent try to forge status and size fields.
  Receive(
      "GET /a\"b\x01%22 HTTP/1.1\r\n"
      "User-Agent: x\" 200 0 \"evil\tagent\r\n"
      "\r\n");
  request_.user = user_;
  // user_ holds 8 bytes, so the 5 characters and the zero byte fit.
  std::strcpy(user_, "a\"\r\nb");
  EXPECT_EQ(Line(R"("%r" "%{User-Agent}i" %u)"),
            "\"GET+/a\\x22b\\x01%22+HTTP/1.1\" \"x\\x22+200+0+\\x22evil\\x09agent\" "
            "a\\x22\\x0D\\x0Ab\r\n");
}

// A value ending in a backslash would otherwise stand before the closing quote as "\"", which log
// readers take for an escaped quote: the field would run on into the next.
TEST_F(LogLineTest, BackslashesAreEscapedSoThatNoQuoteReadsAsEscaped) {
  Receive(
      "GET /a\\b HTTP/1.1\r\n"
      "User-Agent: agent\\\r\n"
      "Referer: http://x/\\\\\r\n"
      "\r\n");
  // Each backslash becomes "\x5C", so the doubled one in the Referer gives two escapes and none
  // stands right before a closing quote.
  EXPECT_EQ(Line(R"("%r" "%{Referer}i" "%{User-Agent}i")"),
            "\"GET+/a\\x5Cb+HTTP/1.1\" \"http://x/\\x5C\\x5C\" \"agent\\x5C\"\r\n");
}

// The request line is logged as the client sent it, whatever the dispatcher made of the path:
// method, target (undecoded, with "HTTP" or "1.1" in it like any text, with its query) and
// version, one blank between them.
TEST_F(LogLineTest, RequestLineIsLoggedAsReceived) {
  struct Case {
    const char* received;
    const char* path;  // the path the dispatcher went on with, or null
    const char* line;
  };
  const Case kCases[] = {
      {"GET /a/b HTTP/1.0\r\nHost: h\r\n\r\n", nullptr, "GET+/a/b+HTTP/1.0\r\n"},
      {"GET /a/b HTTP/1.1\nHost: h\n\r\n\r\n", nullptr, "GET+/a/b+HTTP/1.1\r\n"},
      {"GET /HTTP/x.txt HTTP/1.1\r\n\r\n", nullptr, "GET+/HTTP/x.txt+HTTP/1.1\r\n"},
      {"GET /v1.1/HTTP?HTTP/1.1 HTTP/1.0\r\n\r\n", nullptr, "GET+/v1.1/HTTP?HTTP/1.1+HTTP/1.0\r\n"},
      {"GET http://h/x HTTP/1.1\r\n\r\n", "/x", "GET+http://h/x+HTTP/1.1\r\n"},
      {"POST   /x.dll/more?q=1 \t HTTP/1.1  \r\nContent-Length: 0\r\n\r\n", "/x.dll",
       "POST+/x.dll/more?q=1+HTTP/1.1\r\n"},
      {"GET /a b HTTP/1.1\r\n\r\n", nullptr, "GET+/a+b+HTTP/1.1\r\n"},
      {"GET /old-style\r\n\r\n", nullptr, "GET+/old-style\r\n"},
      {"GET /old-style\nHost: h\r\n\r\n", nullptr, "GET+/old-style\r\n"},
      {"GET HTTP/1.1\r\n\r\n", nullptr, "GET+HTTP/1.1\r\n"},
      {"get /x HTTP/1.1\r\n\r\n", nullptr, "get+/x+HTTP/1.1\r\n"},
      // Decoding and normalising happen on the dispatcher's own copy of the path.
      {"GET /a%20b.html?x=1 HTTP/1.1\r\n\r\n", "/a b.html", "GET+/a%20b.html?x=1+HTTP/1.1\r\n"},
      {"GET /manual/./x.html HTTP/1.1\r\n\r\n", "/x.html", "GET+/manual/./x.html+HTTP/1.1\r\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.received);
    // Receive() sets uri to the part of the target before "?". Only the cases with a path change
    // uri further, and the logged line must stay the same either way.
    Receive(c.received);
    if (c.path != nullptr) {
      path_ = c.path;
      request_.uri = path_.data();
    }
    EXPECT_EQ(Line("%r"), c.line);
  }
  // A record the parser never filled has no request line.
  request_.buffer = nullptr;
  EXPECT_EQ(Line("%r"), "\r\n");
}

TEST_F(LogLineTest, LongLinesAreCutAndStillEndTheLine) {
  // The 60000-byte target ends in a quote, so its escape lies far beyond the cut.
  std::string target = "/" + std::string(60000, 'a') + "\"";
  Receive("GET " + target + " HTTP/1.1\r\nUser-Agent: " + std::string(5000, 'u') + "\r\n\r\n");
  // The cut falls inside the target, so the status and the user agent never appear. The line is
  // exactly kLogLineArea bytes and still ends in CR LF. It starts with "-" because Receive()
  // cleared the client address.
  std::string line = Line(R"(%h "%r" %s %{User-Agent}i)");
  EXPECT_EQ(line.size(), kLogLineArea);
  EXPECT_TRUE(line.starts_with("- \"GET+/aaaa"));
  EXPECT_TRUE(line.ends_with("aaaa\r\n"));
  // An escape that does not fit whole is left out rather than split.
  Receive("GET /\"\" HTTP/1.1\r\n\r\n");
  const char* kPieces[] = {"G", "E", "T", "+", "/", "\\x22", "\\x22", "+", "H"};
  // Two bytes of each area are kept for CR LF, and pieces are added only while they fit whole.
  // Area 9 leaves 7 bytes: "GET+/" takes 5, and the 4-byte "\x22" would make 9, so the line is
  // "GET+/" followed by CR LF. Area 17 leaves 15 bytes, which fit everything through "H".
  for (size_t area = 2; area < 18; ++area) {
    SCOPED_TRACE(area);
    std::string expected;
    for (const char* piece : kPieces) {
      if (expected.size() + std::strlen(piece) > area - 2) {
        break;
      }
      expected += piece;
    }
    EXPECT_EQ(Line("%r", area), expected + "\r\n");
  }
}

// Content-Length -5 renders as "-5", because only 0 gives "-". An unset Cookie and the unlisted
// Accept-Charset both give "-". scratch has 16 bytes, more than the 12 required.
TEST(RequestHeaderValueTest, NamesTheRequestFieldsWithoutRegardToCase) {
  char accept[] = "text/html";
  char language[] = "de";
  char encoding[] = "gzip";
  char content_type[] = "text/plain";
  char range[] = "bytes=0-9";
  HttpRequest request{};
  request.accept = accept;
  request.accept_language = language;
  request.accept_encoding = encoding;
  request.content_type = content_type;
  request.range = range;
  request.content_length = -5;
  char scratch[16];
  EXPECT_EQ(RequestHeaderValue(request, "ACCEPT", scratch), "text/html");
  EXPECT_EQ(RequestHeaderValue(request, "accept-language", scratch), "de");
  EXPECT_EQ(RequestHeaderValue(request, "Accept-Encoding", scratch), "gzip");
  EXPECT_EQ(RequestHeaderValue(request, "Content-Type", scratch), "text/plain");
  EXPECT_EQ(RequestHeaderValue(request, "range", scratch), "bytes=0-9");
  EXPECT_EQ(RequestHeaderValue(request, "content-length", scratch), "-5");
  EXPECT_EQ(RequestHeaderValue(request, "Cookie", scratch), "-");
  EXPECT_EQ(RequestHeaderValue(request, "Accept-Charset", scratch), "-");
}

}  // namespace
}  // namespace vellod
