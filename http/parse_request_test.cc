#include "http/parse_request.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "base/http_date.h"
#include "base/text.h"

namespace vellod {
namespace {

using Field = char* HttpRequest::*;

// The header text as the handler hands it over: the CR of the final "\r\n\r\n" became a zero.
struct ReceivedHeader {
  std::vector<char> bytes;

  explicit ReceivedHeader(const std::string& request) : bytes(request.begin(), request.end()) {
    bytes.push_back('\0');
    size_t end = request.find("\r\n\r\n");
    if (end != std::string::npos) {
      bytes[end] = '\0';
    }
  }
  char* data() { return bytes.data(); }
};

struct Case {
  const char* name;
  std::string request;
  const char* uri;  // nullptr: the parse fails
  int http11;
  int keep_alive;
  int content_length;
  std::vector<std::pair<Field, const char*>> fields;  // nullptr: the field stays empty
};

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
      {"1.1 anywhere in the request line", "GET /v1.1/x HTTP/1.0\r\n\r\n", "/v1.1/x", 1, 1, 0, {}},
      {"host without blank, name in capitals",
       "GET / HTTP/1.1\r\nHOST:plain\r\n\r\n",
       "/",
       1,
       1,
       0,
       {{&HttpRequest::host, "plain"}}},
      {"value white space before, blanks after kept",
       "GET / HTTP/1.1\r\nHost: \t h  \r\n\r\n",
       "/",
       1,
       1,
       0,
       {{&HttpRequest::host, "h  "}}},
      {"content length not a number",
       "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
       "/",
       1,
       1,
       0,
       {}},
      {"content length in blanks",
       "POST / HTTP/1.1\r\nContent-Length:   42   \r\n\r\n",
       "/",
       1,
       1,
       42,
       {}},
      {"content length digits then text",
       "POST / HTTP/1.1\r\nContent-Length: 12ab\r\n\r\n",
       "/",
       1,
       1,
       12,
       {}},
      {"content length beyond int",
       "POST / HTTP/1.1\r\nContent-Length: 99999999999999\r\n\r\n",
       "/",
       1,
       1,
       INT_MAX,
       {}},
      {"target without version", "GET /only\r\n\r\n", "/only", 0, 0, 0, {}},
      {"method alone", "GET\r\n\r\n", nullptr, 0, 0, 0, {}},
      {"empty request line", "\r\n\r\n", nullptr, 0, 0, 0, {}},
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

TEST(ParseRequestTest, Cases) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    ReceivedHeader header(c.request);
    HttpRequest request{};
    char* uri = ParseRequest(request, header.data());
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

// Texts stay in the buffer: names and values are cut with zero bytes and nothing is copied.
TEST(ParseRequestTest, CutsInPlace) {
  std::string text = "GET /p HTTP/1.1\r\nHost: h\r\nCookie: k=v\r\n\r\n";
  ReceivedHeader header(text);
  char* start = header.data();
  HttpRequest request{};
  ASSERT_NE(ParseRequest(request, start), nullptr);
  EXPECT_EQ(request.uri, start + 4);
  EXPECT_EQ(request.host, start + text.find("h\r\nCookie"));
  EXPECT_EQ(request.cookie, start + text.find("k=v"));
  std::string expected = "GET /p HTTP/1.1\r\nHost: h\r\nCookie: k=v";
  expected[6] = '\0';                            // in front of "HTTP"
  expected[15] = '\0';                           // end of the request line
  expected[expected.find(':')] = '\0';           // after "Host"
  expected[expected.find("\r\nCookie")] = '\0';  // end of the Host line
  expected[expected.find(": k=v")] = '\0';       // after "Cookie"
  EXPECT_EQ(std::string(start, expected.size()), expected);
}

TEST(ParseRequestTest, TakesTheCachedClock) {
  const time_t when = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  TheClock().Publish(when);
  ReceivedHeader header("GET / HTTP/1.1\r\n\r\n");
  HttpRequest request{};
  ASSERT_NE(ParseRequest(request, header.data()), nullptr);
  EXPECT_EQ(request.request_time, when);
  EXPECT_EQ(TextOf(request.date), "Sun, 06 Nov 1994 08:49:37 GMT");
}

}  // namespace
}  // namespace vellod
