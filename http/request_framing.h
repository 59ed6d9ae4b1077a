#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "http/chunked_body.h"
#include "http/request_head.h"

namespace vellod {

// The rules that tell where a request ends in the bytes of its connection: its request line, the
// empty line behind its header, and its body by Content-Length, by the chunked coding or by the
// closing line of a multipart body. A request can be framed while it arrives in pieces: each line
// of the head is read once, when its line end has arrived, into the frame's RequestHead, from
// which the request record is filled once the request is complete. Only a chunked body is
// rewritten (decoded in place); the other bytes stay as they arrived.

// RequestMethod()
//
// The method bit (kHttpGet ... kHttpOptions) of the method word `method`, compared exactly
// (methods are case-sensitive: "get" is no GET). 0 for any other method.
uint8_t RequestMethod(std::string_view method);

// BlankLinesAtStart()
//
// How many CR and LF bytes `data` begins with (line ends a client sends between requests).
int BlankLinesAtStart(std::string_view data);

// BodyKind
enum class BodyKind : uint8_t {
  kNone,       // no body is read
  kLength,     // a body of content_length bytes (as far as the buffer holds it)
  kChunked,    // a chunked body, decoded in place; it must end within the request limit
  kMultipart,  // a body that ends with its closing delimiter line
};

// RequestFrame
//
// Where one request stands while its bytes arrive; kept in its connection between arrivals.
// Positions count from the request's first byte.
struct RequestFrame {
  uint8_t method = 0;     // the method bit once the request line is read; 0 for other methods
  bool line_read = false; // the request line has arrived
  int scanned = 0;        // bytes searched so far (the head for line ends, later a body)
  int line_start = 0;     // where the line of the head being read begins
  int header_length = 0;  // through the empty line; 0 until it is found
  int text_end = 0;       // where the line end of the head's last line begins
  BodyKind body = BodyKind::kNone;
  int end = 0;              // bytes of the complete request in the buffer (for kLength: the aim)
  int content_length = 0;   // for kMultipart and kChunked: the length found, 0 until found
  int body_remaining = 0;   // body bytes beyond the buffer, left on the socket
  int boundary_offset = 0;  // the multipart boundary text within the header
  int boundary_length = 0;
  int decoded_end = 0;       // kChunked: where the next decoded byte goes
  bool close_after = false;  // answered, then the connection closes: its framing is not trusted
  bool continue_due = false; // "100 Continue" is to be sent before the body is read
  // A request (with a body by length or chunked) whose client waits for "100 Continue" and has
  // sent only its head: it is served at once, its body left on the socket, so that a refusal is
  // answered without the body; what takes the request sends "100 Continue" and reads the body.
  bool body_on_socket = false;
  // A chunked body beyond the limit, or one left on the socket: the part decoded so far is the
  // request's, the rest is decoded from the socket by the body's reader (the upload, a module's
  // body), from where `chunks` stands.
  bool chunked_on_socket = false;
  // The status the request is answered with instead of being served (0: served): 400 for broken
  // syntax or Host, 411 for a body without length, 413 for a chunk beyond any bound, 414 for a
  // request line beyond the limit, 431 for a head beyond it, 501 for an unknown method or
  // transfer coding, 505 for an unknown version.
  uint16_t refusal = 0;
  ChunkDecoder chunks;
  RequestHead head;          // what the lines of the head read so far say
};

// FrameStep
enum class FrameStep : uint8_t {
  kMore,      // the request is not complete: receive WantedBytes() more
  kComplete,  // the request occupies frame.end bytes (a refused one too: see frame.refusal)
  kClose,     // the connection closes without a reply
};

// AdvanceFrame()
//
// Takes the request as far as the `data` of its connection allows (`data` begins with the request;
// `limit` is the most bytes a request may occupy; its head must end within kMaxHeadBytes as well).
// Call again with the same frame and more bytes after kMore; `data` may have moved but must hold
// the same bytes (a chunked body as this call left it). The head ends with the first empty line
// (CR LF or a bare LF). A request the server refuses is complete with frame.refusal set; when its
// framing cannot be trusted (close_after), it occupies every byte that arrived.
FrameStep AdvanceFrame(RequestFrame& frame, std::span<char> data, int limit);

// WantedBytes()
//
// How many bytes to ask the socket for after kMore while `held` bytes of the request are there:
// the missing body bytes for a body by length, else the rest of the limit.
int WantedBytes(const RequestFrame& frame, int held, int limit);

}  // namespace vellod
