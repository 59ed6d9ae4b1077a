#pragma once

#include <cstdint>
#include <string_view>

namespace vellod {

// The rules that tell where a request ends in the bytes of its connection: its method, the empty
// line behind its header, and its body by Content-Length or by the closing line of a multipart
// body. They read the raw bytes and write nothing, so a request can be framed while it arrives in
// pieces; the header is parsed only once the whole request is there.

// Bytes a request start needs before its method is told.
inline constexpr int kMethodBytes = 8;

// RequestMethod()
//
// The method bit (kHttpGet ... kHttpTrace) of the request that `start` begins with: the first
// letter picks the candidate and the start must begin with its name, compared without regard to
// case (only the prefix: "GETX" counts as GET). 0 for anything else.
uint8_t RequestMethod(std::string_view start);

// BlankLinesAtStart()
//
// How many CR and LF bytes `data` begins with (line ends a client sends between requests).
int BlankLinesAtStart(std::string_view data);

// FindHeaderEnd()
//
// The position of the first "\r\n\r\n" in `data`, searching from `from` (a length already searched
// without success; the search backs up three bytes so that a line end split across arrivals is
// found). -1 when there is none. Zero bytes in `data` are searched over like any other byte.
int FindHeaderEnd(std::string_view data, int from);

// NextHeaderLine()
//
// Walks the header lines behind the request line of `header`: from `at` (0 to begin), gives the
// next line that has a colon as `name` and `value` (behind the colon and its white space, up to the
// line end) and returns true; false at the end. Lines are split at CR or LF as the request parser
// splits them; zero bytes are ordinary bytes here.
bool NextHeaderLine(std::string_view header, size_t& at, std::string_view& name,
                    std::string_view& value);

// HeaderFacts
//
// What the header says about the body.
struct HeaderFacts {
  bool length_refused = false;  // a Content-Length that is negative, not a number, too large,
                                // or repeated with a different value
  bool has_length = false;      // a usable Content-Length was given
  int content_length = 0;
  bool transfer_encoding = false;  // a Transfer-Encoding header was given
  std::string_view content_type;   // the last Content-Type value; empty when absent
};

// ReadHeaderFacts()
//
// Reads the facts of `header` (the request line and header lines, without the empty line), zero
// bytes included. Views point into `header`.
HeaderFacts ReadHeaderFacts(std::string_view header);

// BodyKind
enum class BodyKind : uint8_t {
  kNone,       // no body is read
  kLength,     // a body of content_length bytes (as far as the buffer holds it)
  kMultipart,  // a body that ends with its closing delimiter line
};

// RequestFrame
//
// Where one request stands while its bytes arrive; kept in its connection between arrivals.
// Positions count from the request's first byte.
struct RequestFrame {
  uint8_t method = 0;     // 0 until the method is told
  int scanned = 0;        // bytes searched so far (the header, later the multipart body)
  int header_length = 0;  // through the empty line; 0 until it is found
  BodyKind body = BodyKind::kNone;
  int end = 0;              // bytes of the complete request in the buffer (for kLength: the aim)
  int content_length = 0;   // for kMultipart: the length found, 0 until found
  int body_remaining = 0;   // body bytes beyond the buffer, left on the socket
  int boundary_offset = 0;  // the multipart boundary text within the header
  int boundary_length = 0;
  bool close_after = false;  // answered, then the connection closes: its framing is not trusted
};

// FrameStep
enum class FrameStep : uint8_t {
  kMore,      // the request is not complete: receive WantedBytes() more
  kComplete,  // the request occupies frame.end bytes
  kDrop,      // not an HTTP request: the bytes are dropped, the connection stays
  kClose,     // the connection closes without a reply (over-long header, refused length or body)
};

// AdvanceFrame()
//
// Takes the request as far as the `data` of its connection allows (`data` begins with the request;
// `limit` is the most bytes a request may occupy). Call again with the same frame and more bytes
// after kMore; `data` may have moved but must hold the same bytes.
FrameStep AdvanceFrame(RequestFrame& frame, std::string_view data, int limit);

// WantedBytes()
//
// How many bytes to ask the socket for after kMore while `held` bytes of the request are there:
// the missing body bytes for a body by length, else the rest of the limit.
int WantedBytes(const RequestFrame& frame, int held, int limit);

}  // namespace vellod
