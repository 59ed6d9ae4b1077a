#pragma once

#include <cstdint>
#include <string_view>

#include "http/request_head.h"

namespace vellod {

// The rules that tell where a request ends in the bytes of its connection: its method, the empty
// line behind its header, and its body by Content-Length or by the closing line of a multipart
// body. They read the raw bytes and write nothing, so a request can be framed while it arrives in
// pieces: each line of the head is read once, when its line end has arrived, into the frame's
// RequestHead, from which the request record is filled once the request is complete.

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
  bool crlf = false;      // the last line of the head read so far ended with CR LF
  int scanned = 0;        // bytes searched so far (the head for line ends, later a multipart body)
  int line_start = 0;     // where the line of the head being read begins
  int header_length = 0;  // through the empty line; 0 until it is found
  BodyKind body = BodyKind::kNone;
  int end = 0;              // bytes of the complete request in the buffer (for kLength: the aim)
  int content_length = 0;   // for kMultipart: the length found, 0 until found
  int body_remaining = 0;   // body bytes beyond the buffer, left on the socket
  int boundary_offset = 0;  // the multipart boundary text within the header
  int boundary_length = 0;
  bool close_after = false;  // answered, then the connection closes: its framing is not trusted
  RequestHead head;          // what the lines of the head read so far say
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
// `limit` is the most bytes a request may occupy; its head must end within kMaxHeadBytes as well).
// Call again with the same frame and more bytes after kMore; `data` may have moved but must hold
// the same bytes. The head ends with the first CR LF CR LF: a line that ended in a bare LF, and
// an empty line behind it, do not end it. A refused Content-Length, a POST or PUT whose body
// cannot be framed, and a head longer than the limit give kClose.
FrameStep AdvanceFrame(RequestFrame& frame, std::string_view data, int limit);

// WantedBytes()
//
// How many bytes to ask the socket for after kMore while `held` bytes of the request are there:
// the missing body bytes for a body by length, else the rest of the limit.
int WantedBytes(const RequestFrame& frame, int held, int limit);

}  // namespace vellod
