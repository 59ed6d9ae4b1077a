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
enum class Known : uint8_t {
  kNone,
  kField,
  kHost,
  kContentLength,
  kConnection,
  kTransferEncoding,
  kExpect
};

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
    case 'e':
      return EqualsNoCase(name, "Expect") ? Known::kExpect : Known::kNone;
    case 'h':
      return is("Host", HeaderField::kHost) ? Known::kHost : Known::kNone;
    case 'i':
      return is("If-Modified-Since", HeaderField::kIfModifiedSince) ||
                     is("If-None-Match", HeaderField::kIfNoneMatch) ||
                     is("If-Match", HeaderField::kIfMatch) ||
                     is("If-Unmodified-Since", HeaderField::kIfUnmodifiedSince) ||
                     is("If-Range", HeaderField::kIfRange)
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

// The next element of a comma-separated list, without the white space around it; empty elements
// are passed over. False when the list is used up.
bool NextListItem(std::string_view& list, std::string_view& item) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    item = TrimWhiteSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (!item.empty()) {
      return true;
    }
  }
  return false;
}

// Whether any byte of `text` is of `kind`.
bool Any(std::string_view text, uint8_t kind) {
  for (char c : text) {
    if ((kByteKinds[static_cast<unsigned char>(c)] & kind) != 0) {
      return true;
    }
  }
  return false;
}

// Whether every byte of `text` is of `kind`.
bool All(std::string_view text, uint8_t kind) {
  for (char c : text) {
    if ((kByteKinds[static_cast<unsigned char>(c)] & kind) == 0) {
      return false;
    }
  }
  return true;
}

bool IsToken(std::string_view text) { return !text.empty() && All(text, kByteToken); }

// A byte that may not stand in a field value or a target: the controls other than HTAB, and DEL.
bool HasControl(std::string_view text) { return Any(text, kByteControl); }

// "HTTP/" digit "." digit.
bool IsVersion(std::string_view version) {
  return version.size() == 8 && version.starts_with("HTTP/") && version[5] >= '0' &&
         version[5] <= '9' && version[6] == '.' && version[7] >= '0' && version[7] <= '9';
}

void Refuse(RequestHead& head, uint16_t status) {
  if (head.refusal == 0) {
    head.refusal = status;
  }
}

// Transfer-Encoding: the codings in order; the server decodes "chunked" alone.
void TakeCodings(RequestHead& head, std::string_view value) {
  std::string_view item;
  bool any = false;
  while (NextListItem(value, item)) {
    if (head.chunked || !EqualsNoCase(item, "chunked")) {
      head.chunked = false;
      Refuse(head, 501);
      return;
    }
    head.chunked = true;
    any = true;
  }
  if (!any) {
    Refuse(head, 400);
  }
}

// Connection: a list of options; "close" wins over "keep-alive", in any header line.
void TakeConnection(RequestHead& head, std::string_view value) {
  std::string_view item;
  while (NextListItem(value, item)) {
    if (EqualsNoCase(item, "close")) {
      head.connection = 0;
    } else if (EqualsNoCase(item, "keep-alive") && head.connection != 0) {
      head.connection = 1;
    }
  }
}

TextSpan SpanOf(std::string_view request, std::string_view part) {
  return TextSpan{static_cast<uint16_t>(part.data() - request.data()),
                  static_cast<uint16_t>(part.size())};
}

}  // namespace

std::string_view TargetAuthority(std::string_view target) {
  size_t scheme = 0;
  if (StartsWithNoCase(target, "http://")) {
    scheme = 7;
  } else if (StartsWithNoCase(target, "https://")) {
    scheme = 8;
  } else {
    return {};
  }
  std::string_view rest = target.substr(scheme);
  return rest.substr(0, rest.find_first_of("/?#"));
}

bool IsValidHost(std::string_view value) {
  std::string_view name = value;
  std::string_view port;
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos || close < 2) {
      return false;
    }
    for (char c : value.substr(1, close - 1)) {
      const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
      if (!alnum && c != ':' && c != '.' && c != '%') {
        return false;
      }
    }
    std::string_view rest = value.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') {
      return false;
    }
    port = rest.empty() ? rest : rest.substr(1);
    name = {};
  } else {
    const size_t colon = value.find(':');
    if (colon != std::string_view::npos) {
      name = value.substr(0, colon);
      port = value.substr(colon + 1);
    }
    if (!All(name, kByteHost)) {
      return false;
    }
  }
  if (port.size() > 5) {
    return false;
  }
  for (char c : port) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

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
  // The method is a token and the version is exact; the words are split at white space and
  // zero bytes, so a control byte (a NUL, a bare CR) can stand only in the target or, as a zero,
  // between the words. A blank in the target means the version word stood elsewhere.
  const std::string_view words = line.substr(0, static_cast<size_t>(
      (parts.version.empty() ? parts.target.data() + parts.target.size() : parts.version.data()) -
      line.data()));
  if (!parts.valid || !IsToken(parts.method) || parts.target.empty() ||
      Any(parts.target, kByteControl | kByteBlank) ||
      words.find('\0', parts.method.size()) != std::string_view::npos ||
      (!parts.version.empty() && !IsVersion(parts.version)) ||
      line.find('\0', static_cast<size_t>(words.size() + parts.version.size())) !=
          std::string_view::npos) {
    Refuse(head, 400);
    return;
  }
  if (!parts.version.empty() && parts.version[5] != '1') {
    Refuse(head, 505);
  }
}

void TakeHeaderLine(RequestHead& head, std::string_view request, std::string_view line) {
  HeaderLine header;
  // A line without a colon, a folded continuation (it begins with white space) and white space
  // between a name and its colon each leave a name that is no token.
  if (!ReadHeaderLine(line, header) || !IsToken(header.name) || HasControl(header.value)) {
    Refuse(head, 400);
    return;
  }
  HeaderField field = HeaderField::kCount;
  switch (Lookup(header.name, field)) {
    case Known::kField:
      // A repeated header: the last one counts.
      head.fields[static_cast<size_t>(field)] = SpanOf(request, header.value);
      break;
    case Known::kHost:
      head.fields[static_cast<size_t>(field)] = SpanOf(request, header.value);
      if (head.host_count < UINT8_MAX) {
        ++head.host_count;
      }
      head.host_invalid = head.host_invalid || !IsValidHost(header.value);
      break;
    case Known::kContentLength: {
      int32_t length = 0;
      if (!ReadLength(header.value, length) || (head.has_length && length != head.content_length)) {
        head.length_refused = true;
        Refuse(head, 400);
      }
      head.has_length = true;
      head.content_length = head.length_refused ? 0 : length;
      break;
    }
    case Known::kConnection:
      TakeConnection(head, header.value);
      break;
    case Known::kTransferEncoding:
      if (head.transfer_encoding) {
        // Codings of further lines continue the list: chunked can no longer be the only one.
        head.chunked = false;
        Refuse(head, 501);
        break;
      }
      head.transfer_encoding = true;
      TakeCodings(head, header.value);
      break;
    case Known::kExpect:
      head.expect_continue = EqualsNoCase(header.value, "100-continue");
      break;
    case Known::kNone:
      break;
  }
}

}  // namespace vellod
