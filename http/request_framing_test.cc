#include "http/request_framing.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "http/client_connection.h"
#include "http/http_request.h"

namespace vellod {
namespace {

TEST(RequestFramingTest, MethodByFirstLetterAndPrefix) {
  struct Case {
    const char* start;
    uint8_t method;
  };
  const Case kCases[] = {
      {"GET / HTTP/1.1", kHttpGet},
      {"get / HTTP/1.1", kHttpGet},
      {"GETX / HTTP/1.1", kHttpGet},
      {"HEAD / HTTP/1.1", kHttpHead},
      {"POST / HTTP/1.1", kHttpPost},
      {"PUT / HTTP/1.1", kHttpPut},
      {"pUt / HTTP/1.1", kHttpPut},
      {"DELETE / HTTP/1.1", kHttpDelete},
      {"TRACE / HTTP/1.1", kHttpTrace},
      {"OPTIONS * HTTP/1.1", 0},
      {"PATCH / HTTP/1.1", 0},
      {"CONNECT h:1 HTTP/1.1", 0},
      {"GE", 0},
      {"\x16\x03\x01\x02", 0},
      {"", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.start);
    EXPECT_EQ(RequestMethod(c.start), c.method);
  }
}

TEST(RequestFramingTest, HeaderEndOnlyInTheBytesGiven) {
  std::string data = "GET / HTTP/1.1\r\nHost: h\r\n\r\nrest";
  EXPECT_EQ(FindHeaderEnd(data, 0), 23);
  // A search resumed behind a line end split across arrivals still finds it.
  EXPECT_EQ(FindHeaderEnd(data, 25), 23);
  EXPECT_EQ(FindHeaderEnd(std::string_view(data).substr(0, 26), 0), -1);
  std::string with_zero("GET \0\0\r\n\r\n", 10);
  EXPECT_EQ(FindHeaderEnd(with_zero, 0), 6);
}

TEST(RequestFramingTest, HeaderFacts) {
  static constexpr char kWithZero[] = "POST / HTTP/1.1\r\nX: \0\r\nContent-Length: 5";
  struct Case {
    std::string_view header;
    bool refused;
    bool has_length;
    int length;
    bool transfer_encoding;
    const char* content_type;
  };
  const Case kCases[] = {
      {"POST / HTTP/1.1\r\nContent-Length: 12", false, true, 12, false, ""},
      {"POST / HTTP/1.1\r\ncontent-length:  7  ", false, true, 7, false, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 7", false, true, 7, false, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 7\r\nContent-Length: 8", true, true, 8, false, ""},
      {"POST / HTTP/1.1\r\nContent-Length: -1", true, true, 0, false, ""},
      {"POST / HTTP/1.1\r\nContent-Length: +1", true, true, 0, false, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 1 2", true, true, 0, false, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 0x10", true, true, 0, false, ""},
      {"POST / HTTP/1.1\r\nContent-Length: ", true, true, 0, false, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 2147483647", false, true, 2147483647, false, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 2147483648", true, true, 0, false, ""},
      {"POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999", true, true, 0, false, ""},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked", false, false, 0, true, ""},
      {"POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=xy", false, false, 0, false,
       "multipart/form-data; boundary=xy"},
      // The request line is not a header line; a zero byte does not hide a line from the framing.
      {"POST /Content-Length: 5 HTTP/1.1\r\nHost: h", false, false, 0, false, ""},
      {std::string_view(kWithZero, sizeof kWithZero - 1), false, true, 5, false, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.header);
    HeaderFacts facts = ReadHeaderFacts(c.header);
    EXPECT_EQ(facts.length_refused, c.refused);
    EXPECT_EQ(facts.has_length, c.has_length);
    if (!c.refused) {
      EXPECT_EQ(facts.content_length, c.length);
    }
    EXPECT_EQ(facts.transfer_encoding, c.transfer_encoding);
    EXPECT_EQ(facts.content_type, c.content_type);
  }
}

struct FrameCase {
  const char* name;
  std::string request;
  FrameStep step;  // once every byte is there
  int end;         // for kComplete
  int content_length;
  int body_remaining;
  bool close_after;
};

std::string Repeat(char c, size_t count) { return std::string(count, c); }

std::vector<FrameCase> FrameCases() {
  const std::string post = "POST /f HTTP/1.1\r\nContent-Length: 100000\r\n\r\n";
  const std::string multipart_head =
      "POST /m HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n\r\n";
  const std::string multipart_body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue--\r\n--XyZ--\r\n";
  return {
      {"GET", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", FrameStep::kComplete, 27, 0, 0, false},
      {"GET with bytes behind", "GET / HTTP/1.1\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
       FrameStep::kComplete, 18, 0, 0, false},
      {"unknown method", "OPTIONS * HTTP/1.1\r\n\r\n", FrameStep::kDrop, 0, 0, 0, false},
      {"POST by length", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhelloGET",
       FrameStep::kComplete, 43, 5, 0, false},
      {"POST with an empty body", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n",
       FrameStep::kComplete, 38, 0, 0, false},
      {"POST beyond the buffer", post + Repeat('b', kRequestLimit - post.size()),
       FrameStep::kComplete, kRequestLimit, 100000,
       100000 - (kRequestLimit - static_cast<int>(post.size())), false},
      {"POST without length", "POST / HTTP/1.1\r\nHost: h\r\n\r\n", FrameStep::kClose, 0, 0, 0,
       false},
      {"POST chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n",
       FrameStep::kClose, 0, 0, 0, false},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\nhello", FrameStep::kClose,
       0, 0, 0, false},
      {"conflicting lengths",
       "PUT / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", FrameStep::kClose,
       0, 0, 0, false},
      {"GET with a body", "GET / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", FrameStep::kComplete,
       37, 0, 0, true},
      {"GET with length 0", "GET / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", FrameStep::kComplete, 37,
       0, 0, false},
      {"HEAD chunked", "HEAD / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       FrameStep::kComplete, 47, 0, 0, true},
      {"TRACE with a body", "TRACE / HTTP/1.1\r\nContent-Length: 2\r\n\r\nab", FrameStep::kComplete,
       39, 0, 0, true},
      {"DELETE with a body", "DELETE /d HTTP/1.1\r\nContent-Length: 1\r\n\r\nx",
       FrameStep::kComplete, 41, 0, 0, true},
      {"length and chunked",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
       FrameStep::kComplete, 69, 3, 0, true},
      {"multipart", multipart_head + multipart_body + "GET / HTTP/1.1\r\n\r\n",
       FrameStep::kComplete, static_cast<int>(multipart_head.size() + multipart_body.size()),
       static_cast<int>(multipart_body.size()), 0, false},
      {"multipart not ended", multipart_head + "--XyZ\r\n\r\nvalue\r\n--XyZ-", FrameStep::kMore, 0,
       0, 0, false},
      {"multipart waits for the line end of its closing line", multipart_head + "--XyZ--",
       FrameStep::kMore, 0, 0, 0, false},
      {"multipart closing line without line end", multipart_head + "--XyZ--GET",
       FrameStep::kComplete, static_cast<int>(multipart_head.size()) + 7, 7, 0, false},
      {"multipart filling the buffer",
       multipart_head + Repeat('m', kRequestLimit - multipart_head.size()), FrameStep::kComplete,
       kRequestLimit, 0, 0, false},
      {"multipart without boundary", "POST / HTTP/1.1\r\nContent-Type: multipart/form-data\r\n\r\n",
       FrameStep::kClose, 0, 0, 0, false},
      {"header end missing", "GET / HTTP/1.1\r\nHost: h\r\n", FrameStep::kMore, 0, 0, 0, false},
      {"header longer than the buffer", "GET / HTTP/1.1\r\nX: " + Repeat('x', kRequestLimit),
       FrameStep::kClose, 0, 0, 0, false},
      {"fewer bytes than a method needs", "GET /", FrameStep::kMore, 0, 0, 0, false},
  };
}

// Runs the request through AdvanceFrame() in pieces of `piece` bytes, as a socket might deliver
// it, never giving more than the limit.
FrameStep FrameInPieces(const std::string& request, size_t piece, RequestFrame& frame) {
  std::string data = request.substr(0, kRequestLimit);
  FrameStep step = FrameStep::kMore;
  size_t held = 0;
  while (step == FrameStep::kMore && held < data.size()) {
    size_t wanted = static_cast<size_t>(WantedBytes(frame, static_cast<int>(held), kRequestLimit));
    held = std::min(data.size(), held + std::min(piece, wanted));
    step = AdvanceFrame(frame, std::string_view(data).substr(0, held), kRequestLimit);
  }
  return step;
}

TEST(RequestFramingTest, FramesTheSameInEveryPieceSize) {
  for (const FrameCase& c : FrameCases()) {
    for (size_t piece : {size_t{1}, size_t{3}, size_t{10}, size_t{1460}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      RequestFrame frame;
      FrameStep step = FrameInPieces(c.request, piece, frame);
      ASSERT_EQ(step, c.step);
      if (step != FrameStep::kComplete) {
        continue;
      }
      EXPECT_EQ(frame.end, c.end);
      EXPECT_EQ(frame.body_remaining, c.body_remaining);
      EXPECT_EQ(frame.close_after, c.close_after);
      if (frame.body != BodyKind::kNone) {
        EXPECT_EQ(frame.content_length, c.content_length);
      }
    }
  }
}

TEST(RequestFramingTest, WantsOnlyTheMissingBodyBytes) {
  std::string request = "PUT /p HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc";
  RequestFrame frame;
  ASSERT_EQ(AdvanceFrame(frame, request, kRequestLimit), FrameStep::kMore);
  EXPECT_EQ(WantedBytes(frame, static_cast<int>(request.size()), kRequestLimit), 7);
  RequestFrame header_only;
  std::string partial = "GET / HTTP/1.1\r\n";
  ASSERT_EQ(AdvanceFrame(header_only, partial, kRequestLimit), FrameStep::kMore);
  EXPECT_EQ(WantedBytes(header_only, static_cast<int>(partial.size()), kRequestLimit),
            kRequestLimit - static_cast<int>(partial.size()));
}

TEST(RequestFramingTest, BlankLinesBetweenRequests) {
  EXPECT_EQ(BlankLinesAtStart("\r\n\r\nGET"), 4);
  EXPECT_EQ(BlankLinesAtStart("\nGET"), 1);
  EXPECT_EQ(BlankLinesAtStart("GET"), 0);
  EXPECT_EQ(BlankLinesAtStart(""), 0);
}

TEST(RequestFramingTest, WalksHeaderLinesWithTheirValues) {
  std::string header = "GET / HTTP/1.1\r\nHost:  h \r\nnocolon\r\n\r\nAuthorization: Basic x";
  size_t at = 0;
  std::string_view name;
  std::string_view value;
  std::vector<std::string> seen;
  while (NextHeaderLine(header, at, name, value)) {
    seen.push_back(std::string(name) + "=" + std::string(value));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Host=h ", "Authorization=Basic x"}));
}

}  // namespace
}  // namespace vellod
