/*
 * Checks the request-head parser at three levels: SplitRequestLine and IsHttp11 on a request line,
 * ReadHeaderLine and NextHeaderLine on header lines, and TakeRequestLine with TakeHeaderLine
 * building a RequestHead. HeadOf feeds a request the way the framing does, cutting each line at
 * its LF with LineBefore and giving the first line to TakeRequestLine and the rest to
 * TakeHeaderLine. The head is then judged by its length, coding, connection and refusal facts, and
 * by the values Field reads back out of the same request text.
 */
#include "http/request_head.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vellod {
namespace {

using namespace std::string_view_literals;

// In these cases only a last word beginning with an upper-case "HTTP/" becomes the version, and
// everything between the method and that word, blanks included, is the target. So "get /x
// http/1.1" and "GET /a HTTP/1.1 b" keep the would-be version in the target. Splitting does not
// judge the method ("GETX" passes), and valid is false only for "GET" with nothing after it.
TEST(RequestHeadTest, RequestLineSplitsIntoMethodTargetAndVersion) {
  struct Case {
    std::string_view line;
    std::string_view method;
    std::string_view target;
    std::string_view version;
    bool valid;
  };
  // The sv suffix keeps the rows with zero bytes whole; a plain literal would end the view at its
  // first zero.
  const Case kCases[] = {
      {"GET / HTTP/1.1", "GET", "/", "HTTP/1.1", true},
      // "HTTP" and "1.1" in the target are text like any other: the version is the last word.
      {"GET /HTTP/x.txt HTTP/1.1", "GET", "/HTTP/x.txt", "HTTP/1.1", true},
      {"GET /HTTP HTTP/1.0", "GET", "/HTTP", "HTTP/1.0", true},
      {"GET /v1.1/x HTTP/1.0", "GET", "/v1.1/x", "HTTP/1.0", true},
      {"GET /a?HTTP/1.1=x HTTP/1.1", "GET", "/a?HTTP/1.1=x", "HTTP/1.1", true},
      {"GET /HTTP/x.txt", "GET", "/HTTP/x.txt", "", true},
      {"GET http://h:8080/HTTP/x?y HTTP/1.1", "GET", "http://h:8080/HTTP/x?y", "HTTP/1.1", true},
      // Blanks inside the target stay in it; runs of white space separate like one blank.
      {"GET /a b HTTP/1.1", "GET", "/a b", "HTTP/1.1", true},
      {"GET /a HTTP/1.1 b", "GET", "/a HTTP/1.1 b", "", true},
      {"POST \t /x.dll/more?q=1 \t HTTP/1.1  ", "POST", "/x.dll/more?q=1", "HTTP/1.1", true},
      {"GET\t/tab\tHTTP/1.1", "GET", "/tab", "HTTP/1.1", true},
      {"GET /only", "GET", "/only", "", true},
      {"GET /only  ", "GET", "/only", "", true},
      {"get /x http/1.1", "get", "/x http/1.1", "", true},
      {"GETX / HTTP/1.1", "GETX", "/", "HTTP/1.1", true},
      {"GET HTTP/1.1", "GET", "", "HTTP/1.1", true},
      {"GET ", "GET", "", "", true},
      {"GET", "GET", "", "", false},
      // A zero byte separates like white space (the parser's cut behind the target is one).
      {"GET /x\0HTTP/1.1"sv, "GET", "/x", "HTTP/1.1", true},
      {"GET \0\0\xff"sv, "GET", "\xff", "", true},
      {"GET /a\0b HTTP/1.1"sv, "GET", "/a\0b"sv, "HTTP/1.1", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.line));
    // The parts are views compared by content and length, so the zero inside "/a\0b" is compared
    // too.
    const RequestLine parts = SplitRequestLine(c.line);
    EXPECT_EQ(parts.valid, c.valid);
    EXPECT_EQ(parts.method, c.method);
    EXPECT_EQ(parts.target, c.target);
    EXPECT_EQ(parts.version, c.version);
  }
  // An empty target lies on the separator behind the method, where a zero may end it.
  const std::string_view line = "GET  HTTP/1.1";
  // Every empty view compares equal, so the place of the empty target is checked by its pointer:
  // index 3 is the first blank behind "GET".
  EXPECT_EQ(SplitRequestLine(line).target.data(), line.data() + 3);
}

// Only the exact word "HTTP/1.1" answers true; an empty version word answers false.
TEST(RequestHeadTest, VersionWordDecidesHttp11) {
  EXPECT_TRUE(IsHttp11("HTTP/1.1"));
  EXPECT_FALSE(IsHttp11("HTTP/1.0"));
  EXPECT_FALSE(IsHttp11("HTTP/2"));
  EXPECT_FALSE(IsHttp11(""));
}

// The name is every byte before the first colon, kept as sent, so a blank before the colon or at
// the line's start stays in it. The value is trimmed of SP and HTAB only, which is why a vertical
// tab survives. A line without a colon, or with nothing before it, names no header.
TEST(RequestHeadTest, HeaderLineNameAndValue) {
  struct Case {
    std::string_view line;
    bool names;
    std::string_view name;
    std::string_view value;
  };
  const Case kCases[] = {
      {"Host: example.org", true, "Host", "example.org"},
      {"HOST:plain", true, "HOST", "plain"},
      // White space around a value is SP and HTAB, on both sides.
      {"Host: \t h  \t", true, "Host", "h"},
      {"Host: a b", true, "Host", "a b"},
      {"Host:", true, "Host", ""},
      {"Host: \v x", true, "Host", "\v x"},
      {"X: a:b", true, "X", "a:b"},
      // A CR that ends no line is part of the value.
      {"Host: a\rCookie: b", true, "Host", "a\rCookie: b"},
      {"Host : spaced", true, "Host ", "spaced"},
      // An obsolete folded continuation names a header no one has.
      {" folded: more", true, " folded", "more"},
      {"\tcontinued", false, "", ""},
      {"NoColonHere", false, "", ""},
      {": no name", false, "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.line));
    HeaderLine header;
    ASSERT_EQ(ReadHeaderLine(c.line, header), c.names);
    if (c.names) {
      EXPECT_EQ(header.name, c.name);
      EXPECT_EQ(header.value, c.value);
    }
  }
}

// The request line is passed over though it holds "Host:", "nocolon" is skipped, and the empty
// line does not end the walk. A bare LF ends a line like CRLF, and the last line needs no line
// end.
TEST(RequestHeadTest, HeaderWalkPassesOverTheRequestLineAndLinesWithoutName) {
  const std::string text =
      "GET /Host: x HTTP/1.1\r\nHost:  h \r\nnocolon\r\n\r\n folded: f\nAuthorization: Basic x";
  size_t at = 0;
  HeaderLine header;
  std::vector<std::string> seen;
  while (NextHeaderLine(text, at, header)) {
    seen.push_back(std::string(header.name) + "=" + std::string(header.value));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Host=h", " folded=f", "Authorization=Basic x"}));
}

// The head the lines of one request make, fed line by line as the framing feeds them.
RequestHead HeadOf(std::string_view request) {
  RequestHead head;
  size_t start = 0;
  // Each LF ends one line, and text after the last LF is never fed; no empty line is needed to
  // stop.
  for (size_t lf = request.find('\n'); lf != std::string_view::npos;
       lf = request.find('\n', start)) {
    bool had_cr = false;
    // had_cr is filled by LineBefore and not read here.
    std::string_view line = LineBefore(request, start, lf, had_cr);
    // Only the first line starts at 0, so it alone is taken as the request line, together with the
    // LF's position in the whole request.
    if (start == 0) {
      TakeRequestLine(head, request, line, lf);
    } else {
      TakeHeaderLine(head, request, line);
    }
    start = lf + 1;
  }
  return head;
}

// A refused head still takes later lines: the folded and zero-byte cases keep their length 5 while
// refusal is 400. A refused length stays refused, with length 0, even when a valid "0" follows. A
// length must be plain decimal digits within int, so 2147483647 passes and 2147483648 does not.
TEST(RequestHeadTest, HeaderBlocksGiveTheirFacts) {
  struct Case {
    std::string_view name;
    std::string_view request;
    bool has_length;
    bool refused;
    int length;
    bool transfer_encoding;
    // -1 when no Connection option decided, 0 for "close", 1 for "keep-alive".
    int connection;
    int refusal = 0;  // the status the head is refused with
  };
  // The head also judges the request line: a blank in the target gives 400 here although
  // SplitRequestLine accepts it, a bad method or version gives 400, version 3 gives 505, and gzip
  // or a doubled "chunked" gives 501.
  const Case kCases[] = {
      {"length", "POST / HTTP/1.1\r\nContent-Length: 12\r\n", true, false, 12, false, -1},
      {"length in white space", "POST / HTTP/1.1\r\ncontent-length: \t 7 \t\r\n", true, false, 7,
       false, -1},
      {"repeated equal lengths", "POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 7\r\n",
       true, false, 7, false, -1},
      {"repeated different lengths",
       "POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 8\r\n", true, true, 0, false, -1, 400},
      {"a refused length stays refused",
       "POST / HTTP/1.1\r\nContent-Length: x\r\nContent-Length: 0\r\n", true, true, 0, false, -1, 400},
      {"negative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n", true, true, 0, false, -1, 400},
      {"plus sign", "POST / HTTP/1.1\r\nContent-Length: +1\r\n", true, true, 0, false, -1, 400},
      {"digits then text", "POST / HTTP/1.1\r\nContent-Length: 12ab\r\n", true, true, 0, false, -1, 400},
      {"two numbers", "POST / HTTP/1.1\r\nContent-Length: 1 2\r\n", true, true, 0, false, -1, 400},
      {"list of lengths", "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n", true, true, 0, false, -1, 400},
      {"hexadecimal", "POST / HTTP/1.1\r\nContent-Length: 0x10\r\n", true, true, 0, false, -1, 400},
      {"empty", "POST / HTTP/1.1\r\nContent-Length: \r\n", true, true, 0, false, -1, 400},
      {"largest int", "POST / HTTP/1.1\r\nContent-Length: 2147483647\r\n", true, false, 2147483647,
       false, -1},
      {"beyond int", "POST / HTTP/1.1\r\nContent-Length: 2147483648\r\n", true, true, 0, false, -1, 400},
      {"far beyond int", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n", true,
       true, 0, false, -1, 400},
      {"vertical tab is a control byte", "POST / HTTP/1.1\r\nContent-Length: \v5\r\n", false,
       false, 0, false, -1, 400},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n", false, false, 0, true, -1},
      // The request line is not a header line.
      {"length in the target", "POST /Content-Length:5 HTTP/1.1\r\nHost: h\r\n", false, false, 0,
       false, -1},
      // A folded line continues no header: neither its own name nor the line before counts.
      {"folded length", "POST / HTTP/1.1\r\nContent-Length: 5\r\n 6\r\n", true, false, 5, false,
       -1, 400},
      {"folded name", "POST / HTTP/1.1\r\n Content-Length: 5\r\n", false, false, 0, false, -1, 400},
      {"bare line feeds", "POST / HTTP/1.1\nContent-Length: 3\nConnection: close\n", true, false, 3,
       false, 0},
      // A CR alone ends no line: the length below is part of the Host value.
      {"bare CR", "POST / HTTP/1.1\r\nHost: h\rContent-Length: 5\r\n", false, false, 0, false, -1, 400},
      {"zero byte in a line before", "POST / HTTP/1.1\r\nX: \0\r\nContent-Length: 5\r\n"sv, true,
       false, 5, false, -1, 400},
      {"connection close", "GET / HTTP/1.1\r\nConnection: Close\r\n", false, false, 0, false, 0},
      {"connection keep-alive", "GET / HTTP/1.0\r\nconnection: Keep-Alive\r\n", false, false, 0,
       false, 1},
      // Connection is a list of options, over any number of lines: "close" wins.
      {"close wins",
       "GET / HTTP/1.1\r\nConnection: close\r\nConnection: keep-alive\r\n", false, false, 0, false,
       0},
      {"close in a list", "GET / HTTP/1.1\r\nConnection: foo, close\r\n", false, false, 0, false, 0},
      {"no close option", "GET / HTTP/1.1\r\nConnection: closed, upgrade\r\n", false, false, 0,
       false, -1},
      {"keep-alive in a list", "GET / HTTP/1.0\r\nConnection: TE, Keep-Alive\r\n", false, false, 0,
       false, 1},
      {"unknown coding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n", false, false, 0, true,
       -1, 501},
      {"chunked twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n", false,
       false, 0, true, -1, 501},
      {"method no token", "G(T / HTTP/1.1\r\n", false, false, 0, false, -1, 400},
      {"blank in the target", "GET /a b HTTP/1.1\r\n", false, false, 0, false, -1, 400},
      {"broken version", "GET / HTTP/1.x\r\n", false, false, 0, false, -1, 400},
      {"version 3", "GET / HTTP/3.0\r\n", false, false, 0, false, -1, 505},
      {"control byte in the target", "GET /a\x01b HTTP/1.1\r\n", false, false, 0, false, -1, 400},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const RequestHead head = HeadOf(c.request);
    EXPECT_EQ(head.has_length, c.has_length);
    EXPECT_EQ(head.length_refused, c.refused);
    EXPECT_EQ(head.content_length, c.length);
    EXPECT_EQ(head.transfer_encoding, c.transfer_encoding);
    EXPECT_EQ(head.connection, c.connection);
    EXPECT_EQ(head.refusal, c.refusal);
  }
}

// Values are checked a word at a time: a control byte is found at every place of a long value,
// while white space and bytes beyond ASCII stand anywhere.
TEST(RequestHeadTest, EveryControlByteOfALongValueIsFound) {
  // Each position of this value is replaced in turn by each byte below, so a control byte is met
  // at every offset the check reads.
  const std::string plain = "text/html,application/xhtml+xml;q=0.9, */*;q=0.8";
  for (size_t at = 0; at < plain.size(); ++at) {
    for (char c : {'\0', '\x01', '\x1f', '\x7f', '\r', '\t', ' ', '\x80', '\xff'}) {
      std::string value = plain;
      value[at] = c;
      const std::string request = "GET / HTTP/1.1\r\nAccept: " + value + "\r\n";
      // Where char is signed, "\x80" and "\xff" are negative and fail c >= 0. Where it is unsigned
      // they lie above 0x7f. Either way they count as allowed.
      const bool control = (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f;
      SCOPED_TRACE(testing::Message() << "byte " << static_cast<int>(c) << " at " << at);
      EXPECT_EQ(HeadOf(request).refusal, control ? 400 : 0);
    }
  }
}

// Names match without regard to case, and a later line of the same name replaces the earlier one:
// the second Cookie's " b=2 " is kept, trimmed. Names that only begin with a known one, like
// "Content-Lengths" and "Cookies", set nothing, so has_length stays false.
TEST(RequestHeadTest, KeptValuesAreTheLastOfTheirName) {
  const std::string request =
      "GET /all HTTP/1.1\r\n"
      "accept: text/html\r\n"
      "Authorization: Basic dTpw\r\n"
      "Accept-Encoding: gzip\r\n"
      "ACCEPT-LANGUAGE: de\r\n"
      "Content-Type: text/plain\r\n"
      "Cookie: a=1\r\n"
      "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "If-None-Match: \"e1\"\r\n"
      "Referer: http://r/\r\n"
      "Range: bytes=0-1\r\n"
      "User-Agent: ua/1\r\n"
      "Cookie:  b=2 \r\n"
      "Content-Lengths: 5\r\n"
      "Cookies: x\r\n"
      "X-Thing: 1\r\n";
  const RequestHead head = HeadOf(request);
  const std::pair<HeaderField, std::string_view> kValues[] = {
      {HeaderField::kAccept, "text/html"},
      {HeaderField::kAuthorization, "Basic dTpw"},
      {HeaderField::kAcceptEncoding, "gzip"},
      {HeaderField::kAcceptLanguage, "de"},
      {HeaderField::kContentType, "text/plain"},
      {HeaderField::kCookie, "b=2"},
      {HeaderField::kIfModifiedSince, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {HeaderField::kIfNoneMatch, "\"e1\""},
      {HeaderField::kReferer, "http://r/"},
      {HeaderField::kRange, "bytes=0-1"},
      {HeaderField::kUserAgent, "ua/1"},
  };
  for (auto [field, value] : kValues) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(head.fields[static_cast<size_t>(field)].present());
    EXPECT_EQ(head.Field(request, field), value);
  }
  // Host was never sent, so it is absent and Field gives an empty view for it.
  EXPECT_FALSE(head.fields[static_cast<size_t>(HeaderField::kHost)].present());
  EXPECT_FALSE(head.has_length);
  EXPECT_EQ(head.Field(request, HeaderField::kHost), "");
}

}  // namespace
}  // namespace vellod
