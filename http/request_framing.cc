#include "http/request_framing.h"

#include <algorithm>

#include "base/text.h"
#include "http/http_request.h"

namespace vellod {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Reads the lines of the head that have arrived since the last call, each once. True when the
// head's end has arrived (frame.header_length is set).
bool ReadHeadLines(RequestFrame& frame, std::string_view data) {
  RequestHead& head = frame.head;
  for (;;) {
    const size_t from = static_cast<size_t>(frame.scanned);
    const size_t lf = data.find('\n', from);
    if (lf == std::string_view::npos) {
      frame.scanned = static_cast<int>(data.size());
      return false;
    }
    bool had_cr = false;
    const std::string_view line =
        LineBefore(data, static_cast<size_t>(frame.line_start), lf, had_cr);
    if (frame.line_start == 0) {
      TakeRequestLine(head, data, line, lf);
      frame.line_read = true;
    } else if (!line.empty()) {
      TakeHeaderLine(head, data, line);
    } else {
      // The empty line: the head's text ends where the line end of the line before it begins.
      const int before = frame.line_start - 1;  // the LF of the line before
      frame.text_end = before > 0 && data[static_cast<size_t>(before - 1)] == '\r' ? before - 1
                                                                                   : before;
      frame.header_length = static_cast<int>(lf + 1);
      return true;
    }
    frame.line_start = static_cast<int>(lf + 1);
    frame.scanned = frame.line_start;
  }
}

// While the request line arrives: a method word with a byte no method has is no HTTP request (a
// TLS hello, binary data), refused at once instead of waiting for a line end that may never come.
// (Once the line has arrived, its reading tells: RequestHead::method_broken.)
bool MethodWordBroken(std::string_view data) {
  for (char c : data) {
    if (IsWhiteSpace(c)) {
      return false;
    }
    if (!IsTokenChar(c)) {
      return true;
    }
  }
  return false;
}

// A request answered with `status` whose bytes all belong to it: the connection closes after.
FrameStep RefuseAll(RequestFrame& frame, uint16_t status, int held) {
  frame.refusal = status;
  frame.close_after = true;
  frame.body = BodyKind::kNone;
  frame.end = held;
  return FrameStep::kComplete;
}

bool IsHttp10(std::string_view version) { return version.empty() || version == "HTTP/1.0"; }

// The request is complete with its head; its body stays on the socket for its reader.
void LeaveBodyOnSocket(RequestFrame& frame) {
  frame.body = BodyKind::kNone;
  frame.body_on_socket = true;
  frame.continue_due = false;
}

// Decides how the body of the request in `data`, whose head has arrived, is read, and whether the
// request is refused. False when it is refused with a framing that cannot be trusted.
bool PlanBody(RequestFrame& frame, std::string_view data) {
  const RequestHead& facts = frame.head;
  frame.method = RequestMethod(facts.method.In(data));
  frame.body = BodyKind::kNone;
  frame.end = frame.header_length;
  if (facts.refusal != 0) {
    // A method the server does not know under another version (the HTTP/2 preface "PRI *") is
    // told so first.
    frame.refusal = facts.refusal == 505 && frame.method == 0 ? 501 : facts.refusal;
    return false;
  }
  // A body framed both ways, or a coding an HTTP/1.0 client cannot have meant, is a request
  // smuggling attempt or a broken client.
  if (facts.transfer_encoding && (facts.has_length || IsHttp10(facts.version.In(data)))) {
    frame.refusal = 400;
    return false;
  }
  const bool announced = facts.transfer_encoding || facts.content_length > 0;
  if (!facts.version.In(data).empty() && !IsHttp10(facts.version.In(data)) &&
      (facts.host_count != 1 || facts.host_invalid)) {
    frame.refusal = 400;
  } else if (facts.host_count > 1 || facts.host_invalid) {
    frame.refusal = 400;
  } else if (frame.method == 0) {
    frame.refusal = 501;
  }
  const bool with_body = (frame.method & (kHttpPost | kHttpPut)) != 0 && frame.refusal == 0;
  // A body the server does not read must not be taken for the next request of the connection.
  frame.close_after = !with_body && announced;
  if (!with_body) {
    return true;
  }
  // An HTTP/1.0 client knows no interim replies.
  frame.continue_due = facts.expect_continue && !IsHttp10(facts.version.In(data));
  // A client that waits for "100 Continue" and has sent none of its body yet has its request
  // judged first: served at once with the body left on the socket, so that a refusal is answered
  // without it, and what takes the request sends the interim reply and reads the body.
  const bool judged_first =
      frame.continue_due && static_cast<int>(data.size()) == frame.header_length;
  if (facts.chunked) {
    frame.decoded_end = frame.header_length;
    frame.scanned = frame.header_length;
    if (judged_first) {
      frame.chunked_on_socket = true;
      LeaveBodyOnSocket(frame);
      return true;
    }
    frame.body = BodyKind::kChunked;
    return true;
  }
  if (facts.content_length > 0) {
    frame.content_length = facts.content_length;
    if (judged_first) {
      frame.body_remaining = facts.content_length;
      LeaveBodyOnSocket(frame);
      return true;
    }
    frame.body = BodyKind::kLength;
    return true;
  }
  std::string_view type = facts.Field(data, HeaderField::kContentType);
  size_t equals = type.find('=');
  if (!facts.has_length && StartsWithNoCase(type, "multipart") &&
      equals != std::string_view::npos) {
    frame.body = BodyKind::kMultipart;
    frame.boundary_offset = static_cast<int>(type.data() + equals + 1 - data.data());
    frame.boundary_length = static_cast<int>(type.size() - equals - 1);
    return true;
  }
  frame.continue_due = false;
  // "Content-Length: 0" announces an empty body; without any length the body cannot be framed.
  if (!facts.has_length) {
    frame.refusal = 411;
    return false;
  }
  return true;
}

// A body by length: as much as the limit holds is read, the rest is left on the socket.
void PlanLength(RequestFrame& frame, int limit) {
  const int room = limit - frame.header_length;
  if (frame.content_length > room) {
    frame.body_remaining = frame.content_length - room;
    frame.end = limit;
  } else {
    frame.end = frame.header_length + frame.content_length;
  }
}

// Decodes what arrived of a chunked body; it must end within the limit.
FrameStep DecodeBody(RequestFrame& frame, std::span<char> data, int limit) {
  size_t read_at = static_cast<size_t>(frame.scanned);
  size_t write_at = static_cast<size_t>(frame.decoded_end);
  // A body beyond the request area goes on from the socket, where its reader takes chunks of any
  // size (an upload into its file, a module's body up to its own bound).
  DecodeChunks(frame.chunks, data, read_at, write_at, kMostChunk);
  frame.scanned = static_cast<int>(read_at);
  frame.decoded_end = static_cast<int>(write_at);
  const int held = static_cast<int>(data.size());
  switch (frame.chunks.state) {
    case ChunkDecoder::State::kDone:
      frame.content_length = frame.decoded_end - frame.header_length;
      frame.end = frame.scanned;
      return FrameStep::kComplete;
    case ChunkDecoder::State::kFailed:
      return RefuseAll(frame, 400, held);
    case ChunkDecoder::State::kTooLarge:
      return RefuseAll(frame, 413, held);
    default:
      if (held < limit) {
        return FrameStep::kMore;
      }
      // Its reader decodes the rest from the socket.
      frame.content_length = frame.decoded_end - frame.header_length;
      frame.end = held;
      frame.chunked_on_socket = true;
      return FrameStep::kComplete;
  }
}

// Looks for the closing line "--" boundary "--" in the body received so far.
FrameStep FindMultipartEnd(RequestFrame& frame, std::string_view data, int limit) {
  std::string_view boundary = data.substr(frame.boundary_offset, frame.boundary_length);
  std::string_view body = data.substr(frame.header_length);
  const size_t close_length = boundary.size() + 4;
  size_t from = static_cast<size_t>(frame.scanned);
  from = from > close_length - 1 ? from - (close_length - 1) : 0;
  for (size_t at = body.find("--", from); at != std::string_view::npos;
       at = body.find("--", at + 1)) {
    if (at + close_length > body.size()) {
      break;
    }
    if (body.substr(at + 2, boundary.size()) != boundary ||
        body.substr(at + 2 + boundary.size(), 2) != "--") {
      continue;
    }
    // The body ends with the line end behind the closing line; wait for it unless the buffer is
    // full.
    size_t through = at + close_length;
    std::string_view after = body.substr(through);
    bool full = static_cast<int>(data.size()) >= limit;
    if ((after.empty() || after == "\r") && !full) {
      frame.scanned = static_cast<int>(through - 1);
      return FrameStep::kMore;
    }
    if (after.substr(0, 2) == "\r\n") {
      through += 2;
    } else if (after.substr(0, 1) == "\n") {
      through += 1;
    }
    frame.content_length = static_cast<int>(through);
    frame.end = frame.header_length + frame.content_length;
    return FrameStep::kComplete;
  }
  frame.scanned = static_cast<int>(body.size());
  if (static_cast<int>(data.size()) >= limit) {
    // The buffer is full before the end: what arrived is dispatched.
    frame.content_length = 0;
    frame.end = static_cast<int>(data.size());
    return FrameStep::kComplete;
  }
  return FrameStep::kMore;
}

}  // namespace

uint8_t RequestMethod(std::string_view method) {
  switch (method.size()) {
    case 3:
      return method == "GET" ? kHttpGet : method == "PUT" ? kHttpPut : 0;
    case 4:
      return method == "HEAD" ? kHttpHead : method == "POST" ? kHttpPost : 0;
    case 5:
      return method == "TRACE" ? kHttpTrace : 0;
    case 6:
      return method == "DELETE" ? kHttpDelete : 0;
    case 7:
      return method == "OPTIONS" ? kHttpOptions : 0;
    default:
      return 0;
  }
}

int BlankLinesAtStart(std::string_view data) {
  int count = 0;
  while (count < static_cast<int>(data.size()) && IsLineEnd(data[count])) {
    ++count;
  }
  return count;
}

FrameStep AdvanceFrame(RequestFrame& frame, std::span<char> bytes, int limit) {
  const std::string_view data(bytes.data(), bytes.size());
  const int held = static_cast<int>(data.size());
  if (frame.header_length == 0) {
    // Positions in the head are kept in 16 bits: it must end within kMaxHeadBytes.
    const int head_limit = limit < kMaxHeadBytes ? limit : kMaxHeadBytes;
    const std::string_view head = data.substr(0, static_cast<size_t>(std::min(held, head_limit)));
    const bool line_was_read = frame.line_read;
    const bool head_read = ReadHeadLines(frame, head);
    if (!line_was_read && (frame.line_read ? frame.head.method_broken : MethodWordBroken(data))) {
      frame.header_length = 0;  // refused as no request at all, its head unread
      return RefuseAll(frame, 400, held);
    }
    if (!head_read) {
      if (held < head_limit) {
        return FrameStep::kMore;
      }
      return RefuseAll(frame, frame.line_read ? 431 : 414, held);
    }
    frame.scanned = 0;
    if (!PlanBody(frame, data)) {
      return RefuseAll(frame, frame.refusal, held);
    }
    if (frame.body == BodyKind::kLength) {
      PlanLength(frame, limit);
    }
  }
  switch (frame.body) {
    case BodyKind::kLength:
      return held >= frame.end ? FrameStep::kComplete : FrameStep::kMore;
    case BodyKind::kChunked:
      return DecodeBody(frame, bytes, limit);
    case BodyKind::kMultipart:
      return FindMultipartEnd(frame, data, limit);
    case BodyKind::kNone:
      break;
  }
  return FrameStep::kComplete;
}

int WantedBytes(const RequestFrame& frame, int held, int limit) {
  if (frame.header_length > 0 && frame.body == BodyKind::kLength) {
    return frame.end - held;
  }
  return limit - held;
}

}  // namespace vellod
