#include "http/request_head.h"

#include <climits>

#include "base/text.h"

namespace vellod {
namespace {

// Separates the words of a request line: white space, and the zero the parser leaves behind the
// target.
bool IsSeparator(char c) { return IsWhiteSpace(c) || c == '\0'; }

// A Content-Length value: digits only, within the int range.
bool ReadLength(std::string_view value, int32_t& length) {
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
  length = static_cast<int32_t>(number);
  return true;
}

// The headers the head keeps, found by their first letter and, for the C names, their length
// before any text is compared.
enum class Known : uint8_t { kNone, kField, kContentLength, kConnection, kTransferEncoding };

Known Lookup(std::string_view name, HeaderField& field) {
  auto is = [&](std::string_view known, HeaderField which) {
    if (!EqualsNoCase(name, known)) {
      return false;
    }
    field = which;
    return true;
  };
  switch (LowerAscii(name[0])) {
    case 'a':
      if (is("Accept", HeaderField::kAccept) || is("Authorization", HeaderField::kAuthorization) ||
          is("Accept-Encoding", HeaderField::kAcceptEncoding) ||
          is("Accept-Language", HeaderField::kAcceptLanguage)) {
        return Known::kField;
      }
      return Known::kNone;
    case 'c':
      switch (name.size()) {
        case 14:
          return EqualsNoCase(name, "Content-Length") ? Known::kContentLength : Known::kNone;
        case 10:
          return EqualsNoCase(name, "Connection") ? Known::kConnection : Known::kNone;
        case 12:
          return is("Content-Type", HeaderField::kContentType) ? Known::kField : Known::kNone;
        case 6:
          return is("Cookie", HeaderField::kCookie) ? Known::kField : Known::kNone;
        default:
          return Known::kNone;
      }
    case 'h':
      return is("Host", HeaderField::kHost) ? Known::kField : Known::kNone;
    case 'i':
      return is("If-Modified-Since", HeaderField::kIfModifiedSince) ||
                     is("If-None-Match", HeaderField::kIfNoneMatch)
                 ? Known::kField
                 : Known::kNone;
    case 'r':
      return is("Referer", HeaderField::kReferer) || is("Range", HeaderField::kRange)
                 ? Known::kField
                 : Known::kNone;
    case 't':
      return EqualsNoCase(name, "Transfer-Encoding") ? Known::kTransferEncoding : Known::kNone;
    case 'u':
      return is("User-Agent", HeaderField::kUserAgent) ? Known::kField : Known::kNone;
    default:
      return Known::kNone;
  }
}

TextSpan SpanOf(std::string_view request, std::string_view part) {
  return TextSpan{static_cast<uint16_t>(part.data() - request.data()),
                  static_cast<uint16_t>(part.size())};
}

}  // namespace

std::string_view TrimWhiteSpace(std::string_view text) {
  while (!text.empty() && IsWhiteSpace(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsWhiteSpace(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string_view LineBefore(std::string_view data, size_t start, size_t lf, bool& had_cr) {
  had_cr = lf > start && data[lf - 1] == '\r';
  return data.substr(start, lf - start - (had_cr ? 1 : 0));
}

RequestLine SplitRequestLine(std::string_view line) {
  RequestLine parts;
  size_t method_end = 0;
  while (method_end < line.size() && !IsSeparator(line[method_end])) {
    ++method_end;
  }
  parts.method = line.substr(0, method_end);
  parts.valid = method_end < line.size();
  if (!parts.valid) {
    return parts;
  }
  size_t begin = method_end;
  while (begin < line.size() && IsSeparator(line[begin])) {
    ++begin;
  }
  size_t end = line.size();
  while (end > begin && IsSeparator(line[end - 1])) {
    --end;
  }
  size_t last = end;
  while (last > begin && !IsSeparator(line[last - 1])) {
    --last;
  }
  // The last word behind the method: the version when it looks like one.
  std::string_view word = line.substr(last, end - last);
  if (word.starts_with("HTTP/")) {
    parts.version = word;
    end = last;
    while (end > begin && IsSeparator(line[end - 1])) {
      --end;
    }
  }
  parts.target = end > begin ? line.substr(begin, end - begin) : line.substr(method_end, 0);
  return parts;
}

bool IsHttp11(std::string_view version) { return version.find("1.1") != std::string_view::npos; }

bool ReadHeaderLine(std::string_view line, HeaderLine& header) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return false;
  }
  header.name = line.substr(0, colon);
  header.value = TrimWhiteSpace(line.substr(colon + 1));
  return true;
}

bool NextHeaderLine(std::string_view text, size_t& at, HeaderLine& header) {
  if (at == 0) {
    const size_t lf = text.find('\n');
    at = lf == std::string_view::npos ? text.size() : lf + 1;
  }
  while (at < text.size()) {
    size_t lf = text.find('\n', at);
    if (lf == std::string_view::npos) {
      lf = text.size();
    }
    bool had_cr = false;
    const std::string_view line = LineBefore(text, at, lf, had_cr);
    at = lf < text.size() ? lf + 1 : lf;
    if (ReadHeaderLine(line, header)) {
      return true;
    }
  }
  return false;
}

void TakeRequestLine(RequestHead& head, std::string_view request, std::string_view line,
                     size_t lf) {
  RequestLine parts = SplitRequestLine(line);
  head.line_end = static_cast<uint16_t>(lf);
  head.line_valid = parts.valid;
  head.method = SpanOf(request, parts.method);
  head.target = SpanOf(request, parts.target);
  head.version = parts.version.empty() ? TextSpan{} : SpanOf(request, parts.version);
}

void TakeHeaderLine(RequestHead& head, std::string_view request, std::string_view line) {
  HeaderLine header;
  if (!ReadHeaderLine(line, header)) {
    return;
  }
  HeaderField field = HeaderField::kCount;
  switch (Lookup(header.name, field)) {
    case Known::kField:
      // A repeated header: the last one counts.
      head.fields[static_cast<size_t>(field)] = SpanOf(request, header.value);
      break;
    case Known::kContentLength: {
      int32_t length = 0;
      if (!ReadLength(header.value, length) || (head.has_length && length != head.content_length)) {
        head.length_refused = true;
      }
      head.has_length = true;
      head.content_length = head.length_refused ? 0 : length;
      break;
    }
    case Known::kConnection:
      head.connection = !header.value.empty() && LowerAscii(header.value.front()) == 'c' ? 0 : 1;
      break;
    case Known::kTransferEncoding:
      head.transfer_encoding = true;
      break;
    case Known::kNone:
      break;
  }
}

}  // namespace vellod
