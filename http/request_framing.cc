#include "http/request_framing.h"

#include <climits>

#include "base/text.h"
#include "http/http_request.h"

namespace vellod {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

// A Content-Length value: digits only (blanks around them allowed), within the int range.
bool ReadLength(std::string_view value, int& length) {
  value = TrimBlanks(value);
  if (value.empty()) {
    return false;
  }
  long long number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') {
      return false;
    }
    number = number * 10 + (c - '0');
    if (number > INT_MAX) {
      return false;
    }
  }
  length = static_cast<int>(number);
  return true;
}

// Decides how the body of a request whose header (without its empty line) is `header` is read.
// False when the connection is to close without a reply.
bool PlanBody(RequestFrame& frame, std::string_view header, int limit) {
  HeaderFacts facts = ReadHeaderFacts(header);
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
  std::string_view type = facts.content_type;
  size_t equals = type.find('=');
  if (StartsWithNoCase(type, "multipart") && equals != std::string_view::npos) {
    frame.body = BodyKind::kMultipart;
    frame.boundary_offset = static_cast<int>(type.data() + equals + 1 - header.data());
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

int FindHeaderEnd(std::string_view data, int from) {
  size_t start = from > 3 ? static_cast<size_t>(from - 3) : 0;
  size_t at = data.find("\r\n\r\n", start);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool NextHeaderLine(std::string_view header, size_t& at, std::string_view& name,
                    std::string_view& value) {
  if (at == 0) {
    while (at < header.size() && IsLineEnd(header[at])) {
      ++at;
    }
    while (at < header.size() && !IsLineEnd(header[at])) {
      ++at;
    }
  }
  while (at < header.size()) {
    if (IsLineEnd(header[at])) {
      ++at;
      continue;
    }
    size_t line_end = at;
    while (line_end < header.size() && !IsLineEnd(header[line_end])) {
      ++line_end;
    }
    std::string_view line = header.substr(at, line_end - at);
    at = line_end;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
      continue;
    }
    name = line.substr(0, colon);
    value = line.substr(colon + 1);
    while (!value.empty() && IsBlank(value.front())) {
      value.remove_prefix(1);
    }
    return true;
  }
  return false;
}

HeaderFacts ReadHeaderFacts(std::string_view header) {
  HeaderFacts facts;
  // Every line counts here, also behind a zero byte where the parser stops reading: bytes a
  // proxy in front took for a body must never be taken for a next request.
  size_t at = 0;
  std::string_view name;
  std::string_view value;
  while (NextHeaderLine(header, at, name, value)) {
    if (EqualsNoCase(name, "Content-Length")) {
      int length = 0;
      if (!ReadLength(value, length) || (facts.has_length && length != facts.content_length)) {
        facts.length_refused = true;
      }
      facts.has_length = true;
      facts.content_length = length;
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      facts.transfer_encoding = true;
    } else if (EqualsNoCase(name, "content-type")) {
      facts.content_type = value;
    }
  }
  return facts;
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
    int at = FindHeaderEnd(data, frame.scanned);
    if (at < 0) {
      frame.scanned = held;
      return held >= limit ? FrameStep::kClose : FrameStep::kMore;
    }
    frame.header_length = at + 4;
    frame.scanned = 0;
    if (!PlanBody(frame, data.substr(0, static_cast<size_t>(at)), limit)) {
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
