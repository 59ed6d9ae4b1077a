/*
 * Drives AdvanceFrame over complete requests and over the same requests cut into pieces, as reads
 * from a socket would deliver them. The shared FrameCases table lists for each request how it ends
 * once every byte is there, its refusal status and its body plan. FrameInPieces sizes each piece
 * by WantedBytes, caps the input at kRequestLimit, and reuses one string so that in-place chunk
 * decoding persists between calls. Every piece size must frame alike and leave the same
 * RequestHead positions as a single large piece. Other tests cover method words, where the head
 * ends, head values, chunked bodies beyond the limit, the 100-continue judgement, WantedBytes and
 * BlankLinesAtStart.
 */
#include "http/request_framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/client_connection.h"
#include "http/http_request.h"

namespace vellod {
namespace {

TEST(RequestFramingTest, MethodIsTheExactWord) {
  struct Case {
    const char* word;
    uint8_t method;
  };
  // The word's length picks the comparison first, so "GETX" is checked against HEAD and POST and
  // gives 0. "" and "GE" fall to the default. Lowercase and mixed case never match.
  const Case kCases[] = {
      {"GET", kHttpGet},         {"HEAD", kHttpHead},     {"POST", kHttpPost},
      {"PUT", kHttpPut},         {"DELETE", kHttpDelete}, {"TRACE", kHttpTrace},
      {"OPTIONS", kHttpOptions}, {"get", 0},              {"GETX", 0},
      {"pUt", 0},                {"PATCH", 0},            {"CONNECT", 0},
      {"PRI", 0},                {"GE", 0},               {"", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(RequestMethod(c.word), c.method);
  }
}

// The head ends with the first empty line, whether its lines end with CR LF or a bare LF.
TEST(RequestFramingTest, HeadEndsWithTheFirstEmptyLine) {
  struct Case {
    std::string_view request;
    int header_length;  // 0: the head has not ended
    int text_end;
  };
  // Worked through for the first case: the request line ends with its LF at 14, "Host: h" with its
  // LF at 24, and the empty line "\r\n" with its LF at 26, so header_length is 27. text_end is the
  // CR at 23, found by stepping back from the LF at 24. In the third case the line before ends in
  // a bare LF at 23 with no CR before it, so text_end stays 23. A lone trailing CR is no line end,
  // so the head stays open.
  const Case kCases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\nrest", 27, 23},
      {"GET / HTTP/1.1\r\n\r\n", 18, 14},
      {"GET / HTTP/1.1\nHost: lf\n\r\n\r\n", 26, 23},
      {"GET / HTTP/1.1\nHost: lf\n\n", 25, 23},
      {"GET / HTTP/1.1\r\nHost: h\r\n\n\r\n", 26, 23},
      {"GET / HTTP/1.0\n\n", 16, 14},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r", 0, 0},
      {"GET / HTTP/1.1\r\nHost: h\r\n", 0, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.request));
    std::string bytes(c.request);
    RequestFrame frame;
    const FrameStep step = AdvanceFrame(frame, bytes, kRequestLimit);
    EXPECT_EQ(step, c.header_length > 0 ? FrameStep::kComplete : FrameStep::kMore);
    EXPECT_EQ(frame.header_length, c.header_length);
    EXPECT_EQ(frame.text_end, c.text_end);
  }
}

// end is not compared for a refused request whose connection closes, because it then takes every
// byte that had arrived, and that count depends on the piece size.
struct FrameCase {
  const char* name;
  std::string request;
  FrameStep step;  // once every byte is there
  int end;         // for kComplete
  int content_length;
  int body_remaining;
  bool close_after;
  int refusal = 0;
};

std::string Repeat(char c, size_t count) { return std::string(count, c); }

// The data bytes that `room` bytes of chunks of 1024 ("400\r\n", the data, "\r\n") hold.
int DecodedWithin(int room) {
  constexpr int kChunk = 5 + 1024 + 2;
  // Worked example: room 2100 holds 2100 / 1031 = 2 whole chunks (2048 bytes), and the 38 bytes
  // left give 38 - 5 = 33 data bytes after the size line, 2081 in all. The clamp keeps a partial
  // size line at 0 and a partial trailing CR LF at 1024.
  return room / kChunk * 1024 + std::clamp(room % kChunk - 5, 0, 1024);
}

std::vector<FrameCase> FrameCases() {
  // The announced 100000 bytes go past the limit, so the frame stops at the limit and
  // body_remaining counts the bytes left on the socket.
  const std::string post = "POST /f HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n";
  const std::string multipart_head =
      "POST /m HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n\r\n";
  const std::string multipart_body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue--\r\n--XyZ--\r\n";
  const std::string chunked_head = "PUT /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string chunked_post =
      "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  auto all = [](const std::string& text) { return static_cast<int>(text.size()); };
  std::string small_chunks;
  // At least kRequestLimit bytes of whole chunks, so the body cannot end within the limit.
  while (small_chunks.size() < kRequestLimit) {
    small_chunks += "400\r\n" + Repeat('c', 1024) + "\r\n";
  }
  // A header line with no line end, longer than the limit: refused with 431 because the request
  // line had already been read.
  const std::string too_long = "GET / HTTP/1.1\r\nHost: h\r\nX: " + Repeat('x', kRequestLimit);
  // The request line itself never ends, so the refusal is 414 instead of 431.
  const std::string long_line = "GET /" + Repeat('x', kRequestLimit);
  // Bytes behind a complete request ("GET" after "hello", the second GET) are left out of end. A
  // known method announcing a body it does not read gets close_after with no refusal. Chunked: 10
  // + 15 bytes of chunks, "0\r\n", a trailer line and the empty line make 36 bytes holding 11 data
  // bytes. A multipart closing line followed by no line end completes at once, taking 7 body
  // bytes, when other bytes follow it.
  return {
      {"GET", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", FrameStep::kComplete, 27, 0, 0, false},
      {"GET with bytes behind", "GET / HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\n\r\n",
       FrameStep::kComplete, 27, 0, 0, false},
      {"OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", FrameStep::kComplete, 31, 0, 0, false},
      {"unknown method", "BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n", FrameStep::kComplete, 31, 0, 0,
       false, 501},
      {"unknown method with a body", "BREW /pot HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab",
       FrameStep::kComplete, 50, 0, 0, true, 501},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", FrameStep::kComplete, 18, 0, 0, false,
       400},
      {"two Host lines", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", FrameStep::kComplete, 36, 0,
       0, false, 400},
      {"invalid Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", FrameStep::kComplete, 29, 0, 0,
       false, 400},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", FrameStep::kComplete, 18, 0, 0, false},
      {"white space before a colon", "GET / HTTP/1.1\r\nHost : h\r\n\r\n", FrameStep::kComplete,
       28, 0, 0, true, 400},
      {"folded line", "GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n b\r\n\r\n", FrameStep::kComplete, 37, 0,
       0, true, 400},
      {"version 2", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", FrameStep::kComplete, 27, 0, 0, true, 505},
      {"POST by length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhelloGET",
       FrameStep::kComplete, 52, 5, 0, false},
      {"POST with an empty body", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
       FrameStep::kComplete, 47, 0, 0, false},
      {"POST beyond the buffer", post + Repeat('b', kRequestLimit - post.size()),
       FrameStep::kComplete, kRequestLimit, 100000,
       100000 - (kRequestLimit - static_cast<int>(post.size())), false},
      {"POST without length", "POST / HTTP/1.1\r\nHost: h\r\n\r\n", FrameStep::kComplete, 28, 0, 0,
       true, 411},
      {"chunked", chunked_head + "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\nT: v\r\n\r\nGET",
       FrameStep::kComplete, all(chunked_head) + 36, 11, 0, false},
      {"chunked not ended", chunked_head + "5\r\nhello\r\n", FrameStep::kMore, 0, 0, 0, false},
      {"chunked with a bad size", chunked_head + "5x\r\nhello\r\n0\r\n\r\n", FrameStep::kComplete,
       all(chunked_head) + 16, 0, 0, true, 400},
      // A chunked body beyond the limit goes on from the socket (its reader has the rest).
      {"chunk beyond the limit", chunked_post + "ffff\r\n" + Repeat('c', kRequestLimit),
       FrameStep::kComplete, kRequestLimit, kRequestLimit - all(chunked_post) - 6, 0, false},
      {"chunks beyond the limit", chunked_post + small_chunks, FrameStep::kComplete, kRequestLimit,
       DecodedWithin(kRequestLimit - all(chunked_post)), 0, false},
      {"chunk beyond any bound", chunked_post + "10000000001\r\nc", FrameStep::kComplete,
       all(chunked_post) + 14, 0, 0, true, 413},
      {"gzip coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       FrameStep::kComplete, 62, 0, 0, true, 501},
      {"negative length", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -5\r\n\r\nhello",
       FrameStep::kComplete, 53, 0, 0, true, 400},
      {"conflicting lengths",
       "PUT / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
       FrameStep::kComplete, 71, 0, 0, true, 400},
      {"GET with a body", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
       FrameStep::kComplete, 46, 0, 0, true},
      {"GET with length 0", "GET / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
       FrameStep::kComplete, 46, 0, 0, false},
      {"HEAD chunked", "HEAD / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
       FrameStep::kComplete, 56, 0, 0, true},
      {"TRACE with a body", "TRACE / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab",
       FrameStep::kComplete, 48, 0, 0, true},
      {"DELETE with a body", "DELETE /d HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\nx",
       FrameStep::kComplete, 50, 0, 0, true},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\nabc",
       FrameStep::kComplete, 78, 0, 0, true, 400},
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
      {"multipart without boundary",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data\r\n\r\n",
       FrameStep::kComplete, 63, 0, 0, true, 411},
      {"header end missing", "GET / HTTP/1.1\r\nHost: h\r\n", FrameStep::kMore, 0, 0, 0, false},
      {"header longer than the buffer", too_long, FrameStep::kComplete, kRequestLimit, 0, 0, true,
       431},
      {"request line longer than the buffer", long_line, FrameStep::kComplete, kRequestLimit, 0, 0,
       true, 414},
      {"not HTTP", std::string("\x16\x03\x01\x00", 4), FrameStep::kComplete, 4, 0, 0, true, 400},
      {"request line alone", "GET /", FrameStep::kMore, 0, 0, 0, false},
  };
}

// Runs the request through AdvanceFrame() in pieces of `piece` bytes, as a socket might deliver
// it, never giving more than the limit.
FrameStep FrameInPieces(const std::string& request, size_t piece, RequestFrame& frame) {
  // A connection never holds more than the limit of one request, so longer cases are cut here.
  std::string data = request.substr(0, kRequestLimit);
  FrameStep step = FrameStep::kMore;
  size_t held = 0;
  // The loop ends on any step other than kMore, or when every byte has been given; cases that
  // never end therefore return kMore.
  while (step == FrameStep::kMore && held < data.size()) {
    size_t wanted = static_cast<size_t>(WantedBytes(frame, static_cast<int>(held), kRequestLimit));
    // Taking at most WantedBytes keeps a body read by length from reaching into the bytes behind
    // it, where the next request begins.
    held = std::min(data.size(), held + std::min(piece, wanted));
    // The same string is reused on each call, so a chunked body decoded in place by earlier calls
    // stays as AdvanceFrame left it.
    step = AdvanceFrame(frame, std::span<char>(data.data(), held), kRequestLimit);
  }
  return step;
}

// Two heads say the same: every position and fact is equal.
void ExpectSameHead(const RequestHead& a, const RequestHead& b) {
  // Positions and lengths are compared instead of texts: both heads index into the same request
  // bytes.
  auto same = [](TextSpan x, TextSpan y) { return x.at == y.at && x.length == y.length; };
  EXPECT_TRUE(same(a.method, b.method) && same(a.target, b.target) && same(a.version, b.version));
  EXPECT_EQ(a.line_end, b.line_end);
  for (size_t i = 0; i < kHeaderFieldCount; ++i) {
    EXPECT_TRUE(same(a.fields[i], b.fields[i])) << i;
  }
  EXPECT_EQ(a.content_length, b.content_length);
  EXPECT_EQ(a.length_refused, b.length_refused);
  EXPECT_EQ(a.connection, b.connection);
}

TEST(RequestFramingTest, FramesTheSameInEveryPieceSize) {
  for (const FrameCase& c : FrameCases()) {
    RequestFrame whole;
    // The reference head comes from one piece of 1 << 20 bytes, given before any smaller piece
    // size runs.
    FrameInPieces(c.request, size_t{1} << 20, whole);
    for (size_t piece : {size_t{1}, size_t{3}, size_t{10}, size_t{1460}, size_t{1} << 20}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      RequestFrame frame;
      FrameStep step = FrameInPieces(c.request, piece, frame);
      // ASSERT_EQ leaves the whole test at the first case and piece size whose final step differs.
      ASSERT_EQ(step, c.step);
      if (step != FrameStep::kComplete) {
        continue;
      }
      if (c.refusal == 0 || !c.close_after) {
        EXPECT_EQ(frame.end, c.end);  // a refused request with its connection takes what came
      }
      EXPECT_EQ(frame.body_remaining, c.body_remaining);
      EXPECT_EQ(frame.close_after, c.close_after);
      EXPECT_EQ(frame.refusal, c.refusal);
      // content_length is only checked when a body is being read.
      if (frame.body != BodyKind::kNone) {
        EXPECT_EQ(frame.content_length, c.content_length);
      }
      // Reading each head line once as its line end arrives must yield the same positions as
      // reading the head whole.
      ExpectSameHead(frame.head, whole.head);
    }
  }
}

// The head's values, read while the request arrived a byte at a time.
TEST(RequestFramingTest, HeadIsReadAsTheLinesArrive) {
  // The target contains "HTTP/" and "1.1", so the version must come from the last word of the
  // line. The Host value has spaces around it that are not part of the field. The Cookie line ends
  // with a bare LF among CR LF lines.
  const std::string request =
      "GET /HTTP/x.txt?a=1.1 HTTP/1.1\r\nHost:  example.org \r\nCookie: c=1\nX: y\r\n\r\n";
  RequestFrame frame;
  // One byte at a time, so each line is taken only when its own LF arrives.
  ASSERT_EQ(FrameInPieces(request, 1, frame), FrameStep::kComplete);
  const RequestHead& head = frame.head;
  EXPECT_TRUE(head.line_valid);
  EXPECT_EQ(head.method.In(request), "GET");
  EXPECT_EQ(head.target.In(request), "/HTTP/x.txt?a=1.1");
  EXPECT_EQ(head.version.In(request), "HTTP/1.1");
  EXPECT_EQ(head.line_end, request.find('\n'));
  // Field() yields the value without the spaces around it.
  EXPECT_EQ(head.Field(request, HeaderField::kHost), "example.org");
  EXPECT_EQ(head.Field(request, HeaderField::kCookie), "c=1");
  EXPECT_EQ(frame.header_length, static_cast<int>(request.size()));
}

// A chunked PUT body larger than the request area goes on from the socket: the frame holds what
// was decoded so far and where the decoding stands.
TEST(RequestFramingTest, ChunkedUploadBeyondTheLimitGoesOnFromTheSocket) {
  std::string request = "PUT /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  const int head = static_cast<int>(request.size());
  while (request.size() < kRequestLimit) {
    request += "400\r\n" + std::string(1024, 'c') + "\r\n";
  }
  // Cutting at the limit leaves the last chunk unfinished.
  request.resize(kRequestLimit);
  RequestFrame frame;
  // A single call with exactly kRequestLimit bytes: the decoder is mid-chunk and held reaches the
  // limit, so DecodeBody completes the request and hands the rest to the socket.
  ASSERT_EQ(AdvanceFrame(frame, request, kRequestLimit), FrameStep::kComplete);
  EXPECT_TRUE(frame.chunked_on_socket);
  EXPECT_EQ(frame.refusal, 0);
  EXPECT_EQ(frame.end, kRequestLimit);
  EXPECT_GT(frame.content_length, 60000);
  // Decoding is in place: the bytes right after the head are only chunk data, with the size lines
  // removed.
  EXPECT_EQ(request.substr(static_cast<size_t>(head), static_cast<size_t>(frame.content_length)),
            std::string(static_cast<size_t>(frame.content_length), 'c'));
  // kData records that decoding stopped inside a chunk, where the body's reader resumes.
  EXPECT_EQ(frame.chunks.state, ChunkDecoder::State::kData);
}

// A client that waits for "100 Continue" has its request judged on its head alone: the request is
// complete without its body, which stays on the socket (by length or chunked). Once body bytes
// have come, or for a body framed otherwise, the body is read as usual, after the interim reply.
TEST(RequestFramingTest, AClientThatWaitsForContinueIsJudgedOnItsHead) {
  const std::string expect = "Expect: 100-continue\r\n";
  const std::string length_head = "POST /m HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n" + expect;
  const std::string chunked_head =
      "PUT /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n" + expect;
  struct Case {
    std::string name;
    std::string bytes;
    FrameStep step;
    bool on_socket;     // judged on its head, its body left on the socket
    bool chunked_rest;  // ...a chunked one
    int body_remaining;
    bool continue_due;  // "100 Continue" is due before the body is read
  };
  // Only a request holding nothing beyond its head is judged first. LeaveBodyOnSocket then clears
  // continue_due, and body_remaining keeps all 5 bytes. With 2 body bytes already there, the body
  // is read by length and 3 more are wanted. HTTP/1.0 never has continue_due set. The multipart
  // body waits for its closing line. An HTTP/1.1 head without Host is refused before continue_due
  // is ever set.
  const Case cases[] = {
      {"by length, head alone", length_head + "\r\n", FrameStep::kComplete, true, false, 5, false},
      {"chunked, head alone", chunked_head + "\r\n", FrameStep::kComplete, true, true, 0, false},
      {"by length, with body bytes", length_head + "\r\nab", FrameStep::kMore, false, false, 0,
       true},
      {"HTTP/1.0", "POST /m HTTP/1.0\r\nContent-Length: 5\r\n" + expect + "\r\n", FrameStep::kMore,
       false, false, 0, false},
      {"multipart",
       "POST /m HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/x; boundary=B\r\n" + expect + "\r\n",
       FrameStep::kMore, false, false, 0, true},
      {"refused head", "POST /m HTTP/1.1\r\nContent-Length: 5\r\n" + expect + "\r\n",
       FrameStep::kComplete, false, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RequestFrame frame;
    std::string bytes = c.bytes;
    ASSERT_EQ(AdvanceFrame(frame, bytes, kRequestLimit), c.step);
    EXPECT_EQ(frame.body_on_socket, c.on_socket);
    EXPECT_EQ(frame.chunked_on_socket, c.chunked_rest);
    EXPECT_EQ(frame.body_remaining, c.body_remaining);
    EXPECT_EQ(frame.continue_due, c.continue_due);
    if (c.on_socket) {
      EXPECT_EQ(frame.end, frame.header_length);
      EXPECT_EQ(frame.body, BodyKind::kNone);
    }
  }
}

TEST(RequestFramingTest, WantsOnlyTheMissingBodyBytes) {
  std::string request = "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc";
  RequestFrame frame;
  ASSERT_EQ(AdvanceFrame(frame, request, kRequestLimit), FrameStep::kMore);
  // header_length 47 plus 10 gives end 57, and 50 bytes are held, so 7 are wanted.
  EXPECT_EQ(WantedBytes(frame, static_cast<int>(request.size()), kRequestLimit), 7);
  RequestFrame header_only;
  std::string partial = "GET / HTTP/1.1\r\n";
  ASSERT_EQ(AdvanceFrame(header_only, partial, kRequestLimit), FrameStep::kMore);
  // The head has not ended, so the rest of the limit is wanted.
  EXPECT_EQ(WantedBytes(header_only, static_cast<int>(partial.size()), kRequestLimit),
            kRequestLimit - static_cast<int>(partial.size()));
}

TEST(RequestFramingTest, BlankLinesBetweenRequests) {
  // Only CR and LF bytes count; the count stops at the first other byte.
  EXPECT_EQ(BlankLinesAtStart("\r\n\r\nGET"), 4);
  EXPECT_EQ(BlankLinesAtStart("\nGET"), 1);
  EXPECT_EQ(BlankLinesAtStart("GET"), 0);
  EXPECT_EQ(BlankLinesAtStart(""), 0);
}

}  // namespace
}  // namespace vellod
