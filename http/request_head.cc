#include "http/request_head.h"

#include <climits>
#include <cstring>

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

// Eight bytes of a text as one word, and the word with 1 in every byte.
uint64_t Word(const char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}
constexpr uint64_t kEveryByte = 0x0101010101010101;

// Whether `text` is `lower` (lower-case letters, digits and "-") without regard to case. For the
// names and values of a head's lines once they passed their checks: the only other bytes that
// could pass for these are control bytes, which cannot stand there.
bool EqualsLower(std::string_view text, std::string_view lower) {
  const size_t size = text.size();
  if (size != lower.size()) {
    return false;
  }
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    if ((Word(text.data() + i) | kEveryByte * 0x20) != Word(lower.data() + i)) {
      return false;
    }
  }
  for (; i < size; ++i) {
    if ((text[i] | 0x20) != lower[i]) {
      return false;
    }
  }
  return true;
}

// Whether a byte of `text` is a control byte, eight bytes at a time: a word with no byte below
// 0x20 and none that is DEL has none; a word that may have one (an HTAB is below 0x20 too) is
// looked at byte by byte.
bool HasControlByte(std::string_view text) {
  const size_t size = text.size();
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t word = Word(text.data() + i);
    const uint64_t del = word ^ (kEveryByte * 0x7F);
    const uint64_t maybe = ((word - kEveryByte * 0x20) & ~word) | ((del - kEveryByte) & ~del);
    if ((maybe & kEveryByte * 0x80) != 0 && Any(text.substr(i, 8), kByteControl)) {
      return true;
    }
  }
  return Any(text.substr(i), kByteControl);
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
    if (!EqualsLower(name, known)) {
      return false;
    }
    field = which;
    return true;
  };
  switch (name[0] | 0x20) {
    case 'a':
      if (is("accept", HeaderField::kAccept) || is("authorization", HeaderField::kAuthorization) ||
          is("accept-encoding", HeaderField::kAcceptEncoding) ||
          is("accept-language", HeaderField::kAcceptLanguage)) {
        return Known::kField;
      }
      return Known::kNone;
    case 'c':
      switch (name.size()) {
        case 14:
          return EqualsLower(name, "content-length") ? Known::kContentLength : Known::kNone;
        case 10:
          return EqualsLower(name, "connection") ? Known::kConnection : Known::kNone;
        case 12:
          return is("content-type", HeaderField::kContentType) ? Known::kField : Known::kNone;
        case 6:
          return is("cookie", HeaderField::kCookie) ? Known::kField : Known::kNone;
        default:
          return Known::kNone;
      }
    case 'e':
      return EqualsLower(name, "expect") ? Known::kExpect : Known::kNone;
    case 'h':
      return is("host", HeaderField::kHost) ? Known::kHost : Known::kNone;
    case 'i':
      return is("if-modified-since", HeaderField::kIfModifiedSince) ||
                     is("if-none-match", HeaderField::kIfNoneMatch) ||
                     is("if-match", HeaderField::kIfMatch) ||
                     is("if-unmodified-since", HeaderField::kIfUnmodifiedSince) ||
                     is("if-range", HeaderField::kIfRange)
                 ? Known::kField
                 : Known::kNone;
    case 'r':
      return is("referer", HeaderField::kReferer) || is("range", HeaderField::kRange)
                 ? Known::kField
                 : Known::kNone;
    case 't':
      return EqualsLower(name, "transfer-encoding") ? Known::kTransferEncoding : Known::kNone;
    case 'u':
      return is("user-agent", HeaderField::kUserAgent) ? Known::kField : Known::kNone;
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

bool IsToken(std::string_view text) { return !text.empty() && All(text, kByteToken); }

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

// Transfer-Encoding: the codings in order; the server decodes "chunked" alone. `list`: the value
// has a comma (else it is one coding as it stands).
void TakeCodings(RequestHead& head, std::string_view value, bool list) {
  if (!list) {
    if (value.empty()) {
      Refuse(head, 400);
    } else if (!EqualsLower(value, "chunked")) {
      Refuse(head, 501);
    } else {
      head.chunked = true;
    }
    return;
  }
  std::string_view item;
  bool any = false;
  while (NextListItem(value, item)) {
    if (head.chunked || !EqualsLower(item, "chunked")) {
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

// Connection: a list of options; "close" wins over "keep-alive", in any header line. `list`: the
// value has a comma (else it is one option as it stands).
void TakeConnectionOption(RequestHead& head, std::string_view item) {
  if (EqualsLower(item, "close")) {
    head.connection = 0;
  } else if (EqualsLower(item, "keep-alive") && head.connection != 0) {
    head.connection = 1;
  }
}
void TakeConnection(RequestHead& head, std::string_view value, bool list) {
  if (!list) {
    TakeConnectionOption(head, value);
    return;
  }
  std::string_view item;
  while (NextListItem(value, item)) {
    TakeConnectionOption(head, item);
  }
}

TextSpan SpanOf(std::string_view request, std::string_view part) {
  return TextSpan{static_cast<uint16_t>(part.data() - request.data()),
                  static_cast<uint16_t>(part.size())};
}

// The request line read word by word, as the access log reads it: for a line that the one pass
// did not find to be a method, a target and a version (or a target alone).
void TakeSplitRequestLine(RequestHead& head, std::string_view request, std::string_view line) {
  RequestLine parts = SplitRequestLine(line);
  head.line_valid = parts.valid;
  head.method = SpanOf(request, parts.method);
  head.target = SpanOf(request, parts.target);
  head.version = parts.version.empty() ? TextSpan{} : SpanOf(request, parts.version);
  // The method is a token and the version is exact; the words are split at white space and
  // zero bytes, so a control byte (a NUL, a bare CR) can stand only in the target or, as a zero,
  // between the words. A blank in the target means the version word stood elsewhere.
  const std::string_view words = line.substr(
      0, static_cast<size_t>((parts.version.empty() ? parts.target.data() + parts.target.size()
                                                    : parts.version.data()) -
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

// Moves `at` over the bytes of `line` from `at` on that have none of the kinds `stop`.
size_t SkipUntil(std::string_view line, size_t at, uint8_t stop) {
  while (at < line.size() && (kByteKinds[static_cast<unsigned char>(line[at])] & stop) == 0) {
    ++at;
  }
  return at;
}

// Moves `at` over the token bytes of `line` from `at` on.
size_t SkipToken(std::string_view line, size_t at) {
  while (at < line.size() && IsTokenChar(line[at])) {
    ++at;
  }
  return at;
}

// Moves `at` over the white space of `line` from `at` on.
size_t SkipWhiteSpace(std::string_view line, size_t at) {
  while (at < line.size() && IsWhiteSpace(line[at])) {
    ++at;
  }
  return at;
}

}  // namespace

std::string_view TargetAuthority(std::string_view target) {
  if (target.empty() || target.front() == '/') {
    return {};  // the usual target: a path
  }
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

bool IsHttp11(std::string_view version) {
  // An exact version ("HTTP/" digit "." digit) holds "1.1" only as its numbers.
  if (version.size() == 8 && version.starts_with("HTTP/")) {
    return version[5] == '1' && version[6] == '.' && version[7] == '1';
  }
  return version.find("1.1") != std::string_view::npos;
}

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
  head.line_end = static_cast<uint16_t>(lf);
  // One pass over the line's bytes: a method of token bytes, white space, a target and a version
  // without white space or control bytes between white space, and nothing behind them.
  const size_t method_end = SkipToken(line, 0);
  const bool method_word = method_end < line.size() && IsWhiteSpace(line[method_end]);
  head.method_broken = !method_word;
  if (method_end > 0 && method_word) {
    constexpr uint8_t kWordEnd = kByteBlank | kByteControl;
    const size_t target_begin = SkipWhiteSpace(line, method_end);
    const size_t target_end = SkipUntil(line, target_begin, kWordEnd);
    const size_t version_begin = SkipWhiteSpace(line, target_end);
    const size_t version_end = SkipUntil(line, version_begin, kWordEnd);
    const std::string_view target = line.substr(target_begin, target_end - target_begin);
    const std::string_view version = line.substr(version_begin, version_end - version_begin);
    if (SkipWhiteSpace(line, version_end) == line.size() && !target.empty() &&
        (version.empty() ? !target.starts_with("HTTP/") : IsVersion(version))) {
      head.line_valid = true;
      head.method = SpanOf(request, line.substr(0, method_end));
      head.target = SpanOf(request, target);
      head.version = version.empty() ? TextSpan{} : SpanOf(request, version);
      if (!version.empty() && version[5] != '1') {
        Refuse(head, 505);
      }
      return;
    }
  }
  // Anything else is read word by word, to find what is wrong with it.
  TakeSplitRequestLine(head, request, line);
}

void TakeHeaderLine(RequestHead& head, std::string_view request, std::string_view line) {
  // One pass over the line's bytes. A line without a colon, a folded continuation (it begins with
  // white space) and white space between a name and its colon each leave a name that is no token
  // up to the colon.
  const size_t colon = SkipToken(line, 0);
  if (colon == 0 || colon == line.size() || line[colon] != ':') {
    Refuse(head, 400);
    return;
  }
  const std::string_view name = line.substr(0, colon);
  HeaderField field = HeaderField::kCount;
  const Known known = Lookup(name, field);
  // The value without the white space around it; no control byte may stand in it. A Host value
  // of name bytes alone is valid as it stands.
  const size_t begin = SkipWhiteSpace(line, colon + 1);
  uint8_t any = 0;       // the kinds some byte of the value has
  uint8_t every = 0xFF;  // the kinds every byte of the value has
  if (known == Known::kField || known == Known::kNone) {
    // A value the server only keeps: its bytes are only checked, a word at a time.
    any = HasControlByte(line.substr(begin)) ? kByteControl : 0;
  } else {
    for (size_t at = begin; at < line.size(); ++at) {
      const uint8_t kind = kByteKinds[static_cast<unsigned char>(line[at])];
      any |= kind;
      every &= kind;
    }
  }
  if ((any & kByteControl) != 0) {
    Refuse(head, 400);
    return;
  }
  size_t end = line.size();
  while (end > begin && IsWhiteSpace(line[end - 1])) {
    --end;
  }
  const std::string_view value = line.substr(begin, end - begin);
  switch (known) {
    case Known::kField:
      // A repeated header: the last one counts.
      head.Keep(field, SpanOf(request, value));
      break;
    case Known::kHost:
      head.Keep(field, SpanOf(request, value));
      if (head.host_count < UINT8_MAX) {
        ++head.host_count;
      }
      head.host_invalid = head.host_invalid || ((every & kByteHost) == 0 && !IsValidHost(value));
      break;
    case Known::kContentLength: {
      int32_t length = 0;
      if (!ReadLength(value, length) || (head.has_length && length != head.content_length)) {
        head.length_refused = true;
        Refuse(head, 400);
      }
      head.has_length = true;
      head.content_length = head.length_refused ? 0 : length;
      break;
    }
    case Known::kConnection:
      TakeConnection(head, value, (any & kByteComma) != 0);
      break;
    case Known::kTransferEncoding:
      if (head.transfer_encoding) {
        // Codings of further lines continue the list: chunked can no longer be the only one.
        head.chunked = false;
        Refuse(head, 501);
        break;
      }
      head.transfer_encoding = true;
      TakeCodings(head, value, (any & kByteComma) != 0);
      break;
    case Known::kExpect:
      head.expect_continue = EqualsLower(value, "100-continue");
      break;
    case Known::kNone:
      break;
  }
}

}  // namespace vellod
