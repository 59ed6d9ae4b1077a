/*
 * Tests ParseRequest() and RequestLineOf() on requests framed the way the handler frames them.
 * Each request goes through AdvanceFrame(), the byte behind its head's text is set to zero, and
 * the head is then parsed in place. The table test checks the target, version, keep-alive,
 * Content-Length and selected header texts. The other tests check that only the bytes behind kept
 * texts become zeros, that the request line splits the same before and after the parse, and that
 * the time and date come from the published clock.
 */
#include "http/parse_request.h"

#include <gtest/gtest.h>

#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http_date.h"
#include "base/text.h"
#include "http/request_framing.h"
#include "http/request_head.h"

namespace vellod {
namespace {

using Field = char* HttpRequest::*;

// A request as the handler holds it once framed: its bytes, with the line end behind the head's
// text turned into a zero as the handler does, and the head the framing read.
struct Framed {
  // Starts at the request line, with one zero byte pushed behind the received bytes.
  std::vector<char> bytes;
  // Filled by AdvanceFrame(); the tests use its head, header_length and text_end.
  RequestFrame frame;

  // Line ends in front of the request are passed over, as the handler does.
  explicit Framed(const std::string& received)
      : bytes(received.begin() + BlankLinesAtStart(received), received.end()) {
    // The framing reads a copy made before the zero is pushed, so it sees only the received bytes.
    std::string request(bytes.begin(), bytes.end());
    bytes.push_back('\0');
    EXPECT_EQ(AdvanceFrame(frame, request, static_cast<int>(request.size()) + 1),
              FrameStep::kComplete);
    // With header_length positive, the byte at text_end is the first line end byte behind the
    // head's text. The zero written there ends the value on the head's last line, such as the last
    // Host in CutsOnlyBehindTheTexts.
    if (frame.header_length > 0) {
      bytes[static_cast<size_t>(frame.text_end)] = '\0';
    }
  }
  char* data() { return bytes.data(); }
  // Only the head's text is passed, with the zeroed byte lying right behind it.
  std::span<char> head() { return std::span<char>(bytes.data(), frame.text_end); }
  char* Parse(HttpRequest& request) { return ParseRequest(request, frame.head, head()); }
};

// One table row: the request as received and what the parse must give. http11, keep_alive and
// content_length are compared with the record, and `fields` lists only the record texts that the
// row checks.
struct Case {
  const char* name;
  std::string request;
  const char* uri;  // nullptr: the parse fails
  int http11;
  int keep_alive;
  int content_length;
  std::vector<std::pair<Field, const char*>> fields;  // nullptr: the field stays empty
};

// Rows cover several cases: the version taken only from a last word in capitals ("http/1.1" stays
// in the target), Connection options in any case, and white space trimmed around values. They also
// cover the last of repeated headers, names that match only exactly, and bare LF line ends. The
// method-alone row, with no blank behind the method, is the only one where the parse fails.
std::vector<Case> Cases() {
  return {
      {"target with query, HTTP/1.1",
       "GET /a%20b?x=1 HTTP/1.1\r\nHost: example.org\r\n\r\n",
       "/a%20b?x=1",
       1,
       1,
       0,
       {{&HttpRequest::host, "example.org"}, {&HttpRequest::cookie, nullptr}}},
      {"HTTP/1.1 with Connection close",
       "GET / HTTP/1.1\r\nConnection: close\r\n\r\n",
       "/",
       1,
       0,
       0,
       {}},
      {"HTTP/1.1 with Connection Close",
       "GET / HTTP/1.1\r\nconnection: Close\r\n\r\n",
       "/",
       1,
       0,
       0,
       {}},
      {"HTTP/1.0 with Keep-Alive",
       "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
       "/",
       0,
       1,
       0,
       {}},
      {"HTTP/1.0 without Connection", "GET /x HTTP/1.0\r\n\r\n", "/x", 0, 0, 0, {}},
      // The version is the last word: "1.1" or "HTTP" in the target say nothing about it.
      {"1.1 in the target", "GET /v1.1/x HTTP/1.0\r\n\r\n", "/v1.1/x", 0, 0, 0, {}},
      {"HTTP in the target", "GET /HTTP/x.txt HTTP/1.1\r\n\r\n", "/HTTP/x.txt", 1, 1, 0, {}},
      {"HTTP in the query", "GET /q?v=HTTP/1.1 HTTP/1.0\r\n\r\n", "/q?v=HTTP/1.1", 0, 0, 0, {}},
      {"absolute form", "GET http://h/HTTP/x HTTP/1.1\r\n\r\n", "http://h/HTTP/x", 1, 1, 0, {}},
      {"blank in the target", "GET /a b HTTP/1.1\r\n\r\n", "/a b", 1, 1, 0, {}},
      {"version not in capitals", "GET /x http/1.1\r\n\r\n", "/x http/1.1", 0, 0, 0, {}},
      {"host without blank, name in capitals",
       "GET / HTTP/1.1\r\nHOST:plain\r\n\r\n",
       "/",
       1,
       1,
       0,
       {{&HttpRequest::host, "plain"}}},
      {"white space around the value",
       "GET / HTTP/1.1\r\nHost: \t h  \r\nCookie:\r\n\r\n",
       "/",
       1,
       1,
       0,
       {{&HttpRequest::host, "h"}, {&HttpRequest::cookie, ""}}},
      {"content length in blanks",
       "GET / HTTP/1.1\r\nContent-Length:   42   \r\n\r\n",
       "/",
       1,
       1,
       42,
       {}},
      {"target without version", "GET /only\r\n\r\n", "/only", 0, 0, 0, {}},
      {"target without version, bare line feed",
       "GET /only\nHost: h\r\n\r\n",
       "/only",
       0,
       0,
       0,
       {{&HttpRequest::host, "h"}}},
      {"method alone", "GET\r\nHost: h\r\n\r\n", nullptr, 0, 0, 0, {}},
      {"version right behind the blank", "GET HTTP/1.1\r\n\r\n", "", 1, 1, 0, {}},
      {"line ends first, blanks around the target",
       "\r\nGET   /sp   HTTP/1.1\r\n\r\n",
       "/sp",
       1,
       1,
       0,
       {}},
      {"unknown names ignored, last cookie wins",
       "GET / HTTP/1.1\r\nX-Thing: 1\r\nCookie: a=1\r\nZebra: 2\r\nCookie: b=2\r\n\r\n",
       "/",
       1,
       1,
       0,
       {{&HttpRequest::cookie, "b=2"}}},
      {"line without colon ignored",
       "GET / HTTP/1.1\r\nNoColonHere\r\nHost: h\r\n\r\n",
       "/",
       1,
       1,
       0,
       {{&HttpRequest::host, "h"}}},
      {"bare line feeds",
       "GET / HTTP/1.1\nHost: lf\nCookie: c\n\r\n\r\n",
       "/",
       1,
       1,
       0,
       {{&HttpRequest::host, "lf"}, {&HttpRequest::cookie, "c"}}},
      {"name with a blank before the colon is not the name",
       "GET / HTTP/1.1\r\nHost : spaced\r\n\r\n",
       "/",
       1,
       1,
       0,
       {{&HttpRequest::host, nullptr}}},
      {"C names of other lengths",
       "GET / HTTP/1.1\r\nContent-Lengths: 5\r\nCookies: x\r\n\r\n",
       "/",
       1,
       1,
       0,
       {{&HttpRequest::cookie, nullptr}}},
      {"every recorded header",
       "GET /all HTTP/1.1\r\n"
       "accept: text/html\r\n"
       "Authorization: Basic dTpw\r\n"
       "Accept-Encoding: gzip\r\n"
       "ACCEPT-LANGUAGE: de\r\n"
       "Content-Type: text/plain\r\n"
       "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
       "If-None-Match: \"e1\"\r\n"
       "Referer: http://r/\r\n"
       "Range: bytes=0-1\r\n"
       "User-Agent: ua/1\r\n"
       "\r\n",
       "/all",
       1,
       1,
       0,
       {{&HttpRequest::accept, "text/html"},
        {&HttpRequest::authorization, "Basic dTpw"},
        {&HttpRequest::accept_encoding, "gzip"},
        {&HttpRequest::accept_language, "de"},
        {&HttpRequest::content_type, "text/plain"},
        {&HttpRequest::if_modified_since, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {&HttpRequest::if_none_match, "\"e1\""},
        {&HttpRequest::referer, "http://r/"},
        {&HttpRequest::range, "bytes=0-1"},
        {&HttpRequest::user_agent, "ua/1"}}},
  };
}

// All rows run in one loop, so SCOPED_TRACE names the failing row, and a failing ASSERT stops
// every later row as well.
TEST(ParseRequestTest, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    Framed framed(c.request);
    HttpRequest request{};
    char* uri = framed.Parse(request);
    // After a failed parse, the record's other fields are not checked.
    if (c.uri == nullptr) {
      EXPECT_EQ(uri, nullptr);
      continue;
    }
    ASSERT_NE(uri, nullptr);
    EXPECT_STREQ(uri, c.uri);
    EXPECT_EQ(request.uri, uri);
    EXPECT_EQ(request.http11, c.http11);
    EXPECT_EQ(request.keep_alive, c.keep_alive);
    EXPECT_EQ(request.content_length, c.content_length);
    // Pointers to members let one row check any record text. An expected nullptr means the header
    // was absent, which differs from empty: the Cookie with no value expects "".
    for (const auto& [field, expected] : c.fields) {
      if (expected == nullptr) {
        EXPECT_EQ(request.*field, nullptr);
      } else {
        ASSERT_NE(request.*field, nullptr) << expected;
        EXPECT_STREQ(request.*field, expected);
      }
    }
  }
}

// Texts stay in the buffer: each text the record keeps is ended by a zero where the white space or
// line end behind it was; nothing else changes and nothing is copied.
TEST(ParseRequestTest, CutsOnlyBehindTheTexts) {
  // Host appears twice and Cookie has no blank after its colon, so the kept Host is "last" and the
  // cookie starts right after the colon.
  const std::string text =
      "GET /p?q HTTP/1.1\r\nHost: h \r\nX-Other: o\r\nCookie:k=v\r\nHost: last\r\n\r\n";
  Framed framed(text);
  char* start = framed.data();
  HttpRequest request{};
  ASSERT_NE(framed.Parse(request), nullptr);
  // The target starts behind "GET ", at byte 4.
  EXPECT_EQ(request.uri, start + 4);
  EXPECT_EQ(request.host, start + text.find("last"));
  EXPECT_EQ(request.cookie, start + text.find("k=v"));
  // Exactly three bytes differ from the text. The first Host value "h " and the X-Other line stay
  // as they were, because only kept texts get a zero behind them.
  std::string expected = text;
  expected[text.find(" HTTP")] = '\0';           // behind the target
  expected[text.find("\r\nHost: last")] = '\0';  // behind the cookie
  expected[text.find("\r\n\r\n")] = '\0';        // the handler's, behind the last host
  EXPECT_EQ(std::string(start, text.size()), expected);
}

// The access log reads the request line back after the parse: it must split as it did before.
TEST(ParseRequestTest, RequestLineReadsBackAsReceived) {
  // Rows exercise tabs and runs of blanks, a bare LF right behind the target (which makes
  // ParseRequest() move the header lines one byte on), a missing version, and a zero byte inside
  // the target.
  const std::string kRequests[] = {
      "GET /HTTP/x.txt HTTP/1.1\r\nHost: h\r\n\r\n",
      "POST \t /x.dll/more?q=1 \t HTTP/1.1  \r\nContent-Length: 0\r\n\r\n",
      "GET /a b HTTP/1.1\nHost: h\r\n\r\n",
      "GET HTTP/1.1\r\n\r\n",
      "GET  HTTP/1.0\r\n\r\n",
      "GET /only\r\nHost: h\r\n\r\n",
      "GET /only  \nHost: h\r\n\r\n",
      "GET /only\nHost: h\r\n\r\n",
      "GET /only\n\r\n\r\n",
      "GET /x HTTP/1.1\r\n\r\n",
      std::string("GET /a\0b HTTP/1.1\r\n\r\n", 22),
  };
  for (const std::string& text : kRequests) {
    SCOPED_TRACE(text);
    bool had_cr = false;
    // The expected split comes from the untouched text, before framing or parsing changes any
    // byte.
    const std::string line(LineBefore(text, 0, text.find('\n'), had_cr));
    const RequestLine sent = SplitRequestLine(line);
    Framed framed(text);
    HttpRequest request{};
    ASSERT_NE(framed.Parse(request), nullptr);
    request.buffer = framed.data();
    // These rows have no leading line ends, so the framed bytes start at the same request line as
    // `text`.
    request.received = static_cast<int32_t>(text.size());
    const RequestLine logged = RequestLineOf(request);
    EXPECT_EQ(logged.method, sent.method);
    EXPECT_EQ(logged.target, sent.target);
    EXPECT_EQ(logged.version, sent.version);
    // The uri ends at the first zero byte, so for the row with a zero after "/a" the uri is "/a"
    // while the split target runs on past it.
    EXPECT_EQ(std::string_view(request.uri), sent.target.substr(0, sent.target.find('\0')));
  }
  // A record without a buffer gives empty parts.
  EXPECT_EQ(RequestLineOf(HttpRequest{}).method, "");
}

TEST(ParseRequestTest, TakesTheCachedClock) {
  const time_t when = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  // ParseRequest() reads this time through TheClock().Current(), so it must be published before
  // the parse.
  TheClock().Publish(when);
  Framed framed("GET / HTTP/1.1\r\n\r\n");
  HttpRequest request{};
  ASSERT_NE(framed.Parse(request), nullptr);
  EXPECT_EQ(request.request_time, when);
  EXPECT_EQ(TextOf(request.date), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace vellod
