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
    } else if (!line.empty()) {
      TakeHeaderLine(head, data, line);
    } else if (had_cr && frame.crlf) {
      frame.header_length = static_cast<int>(lf + 1);
      return true;
    }
    frame.crlf = had_cr;
    frame.line_start = static_cast<int>(lf + 1);
    frame.scanned = frame.line_start;
  }
}

// Decides how the body of the request in `data`, whose head has arrived, is read. False when the
// connection is to close without a reply.
bool PlanBody(RequestFrame& frame, std::string_view data, int limit) {
  const RequestHead& facts = frame.head;
  if (facts.length_refused) {
    return false;
  }
  bool with_body = (frame.method & (kHttpPost | kHttpPut)) != 0;
  // A body the server does not read, or reads by rules it cannot check, must not be taken for the
  // next request of the connection.
  frame.close_after = facts.transfer_encoding || (!with_body && facts.content_length > 0);
  frame.body = BodyKind::kNone;
  frame.end = frame.header_length;
  if (!with_body) {
    return true;
  }
  if (facts.content_length > 0) {
    int room = limit - frame.header_length;
    frame.body = BodyKind::kLength;
    frame.content_length = facts.content_length;
    if (facts.content_length > room) {
      frame.body_remaining = facts.content_length - room;
      frame.end = limit;
    } else {
      frame.end = frame.header_length + facts.content_length;
    }
    return true;
  }
  std::string_view type = facts.Field(data, HeaderField::kContentType);
  size_t equals = type.find('=');
  if (StartsWithNoCase(type, "multipart") && equals != std::string_view::npos) {
    frame.body = BodyKind::kMultipart;
    frame.boundary_offset = static_cast<int>(type.data() + equals + 1 - data.data());
    frame.boundary_length = static_cast<int>(type.size() - equals - 1);
    return true;
  }
  // "Content-Length: 0" announces an empty body; without any length the body cannot be framed.
  return facts.has_length;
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

uint8_t RequestMethod(std::string_view start) {
  if (start.empty()) {
    return 0;
  }
  switch (static_cast<char>(start[0] & ~0x20)) {
    case 'D':
      return StartsWithNoCase(start, "delete") ? kHttpDelete : 0;
    case 'G':
      return StartsWithNoCase(start, "get") ? kHttpGet : 0;
    case 'H':
      return StartsWithNoCase(start, "head") ? kHttpHead : 0;
    case 'P':
      if (StartsWithNoCase(start, "post")) {
        return kHttpPost;
      }
      return StartsWithNoCase(start, "put") ? kHttpPut : 0;
    case 'T':
      return StartsWithNoCase(start, "trace") ? kHttpTrace : 0;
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

FrameStep AdvanceFrame(RequestFrame& frame, std::string_view data, int limit) {
  const int held = static_cast<int>(data.size());
  if (frame.method == 0) {
    if (held < kMethodBytes) {
      return held >= limit ? FrameStep::kClose : FrameStep::kMore;
    }
    frame.method = RequestMethod(data);
    if (frame.method == 0) {
      return FrameStep::kDrop;
    }
  }
  if (frame.header_length == 0) {
    // Positions in the head are kept in 16 bits: it must end within kMaxHeadBytes.
    const int head_limit = limit < kMaxHeadBytes ? limit : kMaxHeadBytes;
    const std::string_view head = data.substr(0, static_cast<size_t>(std::min(held, head_limit)));
    if (!ReadHeadLines(frame, head)) {
      return held >= head_limit ? FrameStep::kClose : FrameStep::kMore;
    }
    frame.scanned = 0;
    if (!PlanBody(frame, data, limit)) {
      return FrameStep::kClose;
    }
  }
  switch (frame.body) {
    case BodyKind::kLength:
      return held >= frame.end ? FrameStep::kComplete : FrameStep::kMore;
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
