#include "http/parse_request.h"

#include <climits>
#include <cstring>
#include <string_view>

#include "base/http_date.h"
#include "base/text.h"

namespace vellod {
namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The white space that may separate a header's colon from its value.
bool IsValueSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A decimal number as the header gives it: blanks first, then digits up to the first other byte;
// no digits give 0. Values beyond the int range stay at its largest value (the framing check
// refuses them before a request gets here).
int DecimalValue(const char* text) {
  while (*text == ' ' || *text == '\t') {
    ++text;
  }
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) {
      return INT_MAX;
    }
  }
  return static_cast<int>(value);
}

// Stores one header's value in its field. The name is looked up by its first letter and, for the
// C names, by its length before any text is compared.
void TakeHeader(HttpRequest& request, std::string_view name, char* value) {
  switch (LowerAscii(name[0])) {
    case 'a':
      if (EqualsNoCase(name, "Accept")) {
        request.accept = value;
      } else if (EqualsNoCase(name, "Authorization")) {
        request.authorization = value;
      } else if (EqualsNoCase(name, "Accept-Encoding")) {
        request.accept_encoding = value;
      } else if (EqualsNoCase(name, "Accept-Language")) {
        request.accept_language = value;
      }
      break;
    case 'c':
      switch (name.size()) {
        case 14:
          if (EqualsNoCase(name, "Content-Length")) {
            request.content_length = DecimalValue(value);
          }
          break;
        case 10:
          if (EqualsNoCase(name, "connection")) {
            request.keep_alive = (value[0] == 'c' || value[0] == 'C') ? 0 : 1;
          }
          break;
        case 12:
          if (EqualsNoCase(name, "content-type")) {
            request.content_type = value;
          }
          break;
        case 6:
          if (EqualsNoCase(name, "Cookie")) {
            request.cookie = value;
          }
          break;
        default:
          break;
      }
      break;
    case 'h':
      if (EqualsNoCase(name, "host")) {
        request.host = value;
      }
      break;
    case 'i':
      if (EqualsNoCase(name, "if-modified-since")) {
        request.if_modified_since = value;
      } else if (EqualsNoCase(name, "if-none-match")) {
        request.if_none_match = value;
      }
      break;
    case 'r':
      if (EqualsNoCase(name, "referer")) {
        request.referer = value;
      } else if (EqualsNoCase(name, "Range")) {
        request.range = value;
      }
      break;
    case 'u':
      if (EqualsNoCase(name, "user-agent")) {
        request.user_agent = value;
      }
      break;
    default:
      break;
  }
}

// Cuts the line that starts at `line` with a zero byte at its first CR or LF and returns where the
// text behind it continues (the zero at the end of the header text when there is no line end).
char* CutLine(char* line) {
  char* end = line;
  while (*end != '\0' && !IsLineEnd(*end)) {
    ++end;
  }
  if (*end == '\0') {
    return end;
  }
  *end = '\0';
  return end + 1;
}

// One header line: its name up to the first colon, its value behind the colon and its white space.
// A line without a colon names nothing and is passed over.
void ParseHeaderLine(HttpRequest& request, char* line) {
  char* colon = std::strchr(line, ':');
  if (colon == nullptr || colon == line) {
    return;
  }
  *colon = '\0';
  char* value = colon + 1;
  while (IsValueSpace(*value)) {
    ++value;
  }
  char first = static_cast<char>(line[0] & ~0x20);
  if (first < 'A' || first > 'U') {
    return;
  }
  TakeHeader(request, std::string_view(line, static_cast<size_t>(colon - line)), value);
}

// The target of the request line: the text behind its first blank, ended in front of the first
// "HTTP" and trimmed at both ends in place.
char* CutTarget(char* request_line) {
  char* blank = std::strchr(request_line, ' ');
  if (blank == nullptr) {
    return nullptr;
  }
  char* target = blank + 1;
  char* version = FindText(target, "HTTP");
  if (version != nullptr && version > target) {
    version[-1] = '\0';
  } else if (version != nullptr) {
    *version = '\0';
  }
  while (*target != '\0' && IsValueSpace(*target)) {
    ++target;
  }
  char* end = target + std::strlen(target);
  while (end > target && IsValueSpace(end[-1])) {
    *--end = '\0';
  }
  return target;
}

}  // namespace

char* ParseRequest(HttpRequest& request, char* buffer) {
  const ClockTexts& clock = TheClock().Current();
  request.request_time = clock.time;
  CopyText(request.date, TextOf(clock.date));

  char* request_line = buffer;
  while (IsLineEnd(*request_line)) {
    ++request_line;
  }
  char* next = CutLine(request_line);
  if (FindText(request_line, "1.1") != nullptr) {
    request.http11 = 1;
    request.keep_alive = 1;
  } else {
    request.keep_alive = 0;
  }
  while (*next != '\0') {
    if (IsLineEnd(*next)) {
      ++next;
      continue;
    }
    char* line = next;
    next = CutLine(line);
    ParseHeaderLine(request, line);
  }
  request.uri = CutTarget(request_line);
  return request.uri;
}

}  // namespace vellod
