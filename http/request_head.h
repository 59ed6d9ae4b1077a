#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vellod {

// The one reading of a request's head: where its lines end, what white space is, how the request
// line splits into method, target and version, and what the header lines the server uses say.
// The framing reads each line once, as it arrives, into a RequestHead (AdvanceFrame()); the
// request record is filled from that head (ParseRequest()); the access log reads the request line
// back with the same split (RequestLineOf()); the debug dump walks the header lines with
// NextHeaderLine().
//
// A line ends with CR LF; a bare LF ends it as well (a CR alone does not). White space, around a
// header value and between the words of the request line, is SP and HTAB.

// The most bytes a head may span: positions in a head are kept in 16 bits.
inline constexpr int kMaxHeadBytes = 65535;

// IsWhiteSpace()
//
// SP or HTAB.
constexpr bool IsWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// TrimWhiteSpace()
//
// `text` without the white space at its ends.
std::string_view TrimWhiteSpace(std::string_view text);

// LineBefore()
//
// The line that ends with the LF at `lf` of `data` and begins at `start`, without its line end
// (the LF and a CR right before it). `had_cr` tells whether that CR was there.
inline std::string_view LineBefore(std::string_view data, size_t start, size_t lf, bool& had_cr) {
  had_cr = lf > start && data[lf - 1] == '\r';
  return data.substr(start, lf - start - (had_cr ? 1 : 0));
}

// RequestLine
//
// The three parts of a request line; views into the line.
struct RequestLine {
  std::string_view method;
  std::string_view target;   // may be empty; holds blanks, "HTTP" or "1.1" like any other text
  std::string_view version;  // empty when the line has none
  bool valid = false;        // false when nothing separates a target from the method
};

// SplitRequestLine()
//
// Splits `line` (without its line end) into words at runs of white space and zero bytes. The
// first word is the method. The last word is the version when it is not the method and begins
// with "HTTP/". The target is everything between the method and the version (without a version:
// everything behind the method) without the separators around it; an empty target is a view of
// length 0 at the separator behind the method. A zero byte separates like white space, so that
// the zero the parser writes behind the target leaves the split as it was.
RequestLine SplitRequestLine(std::string_view line);

// IsHttp11()
//
// Whether a request with this version word keeps its connection by default: the word contains
// "1.1".
bool IsHttp11(std::string_view version);

// HeaderLine / ReadHeaderLine()
//
// A header line (without its line end) split at its first colon: `name` is what comes before it,
// `value` what comes behind it without the white space around it. False for a line that has no
// colon or begins with one (it names nothing). A line that begins with white space (an obsolete
// folded continuation) gets a name that begins with white space, which no header has: it is
// passed over like any unknown header, and its text is not part of the line before.
struct HeaderLine {
  std::string_view name;
  std::string_view value;
};
bool ReadHeaderLine(std::string_view line, HeaderLine& header);

// NextHeaderLine()
//
// Walks the header lines of `text`, a head without its empty line (the request line, then the
// header lines; the last line ends where `text` ends): from `at` (0 to begin, which passes over
// the request line) gives the next line that names a header and returns true; false at the end.
// Empty lines and lines without a colon are passed over.
bool NextHeaderLine(std::string_view text, size_t& at, HeaderLine& header);

// HeaderField
//
// The headers whose values the request keeps as texts.
enum class HeaderField : uint8_t {
  kAccept,
  kAuthorization,
  kAcceptEncoding,
  kAcceptLanguage,
  kContentType,
  kCookie,
  kHost,
  kIfModifiedSince,
  kIfNoneMatch,
  kReferer,
  kRange,
  kUserAgent,
  // Kept beside the record: the preconditions of RFC 9110 section 13 that the record has no
  // place for.
  kIfMatch,
  kIfUnmodifiedSince,
  kIfRange,
  kCount
};
inline constexpr size_t kHeaderFieldCount = static_cast<size_t>(HeaderField::kCount);
inline constexpr size_t kRecordFieldCount = static_cast<size_t>(HeaderField::kIfMatch);
static_assert(kHeaderFieldCount <= 16, "RequestHead::present has a bit for each field");

// TextSpan
//
// Bytes [at, at + length) of a request, counted from its first byte. A value span with `at` 0 is
// absent (position 0 is the method's first byte, never a value); a present empty value has a
// length of 0 at the place where it would begin.
struct TextSpan {
  uint16_t at = 0;
  uint16_t length = 0;

  bool present() const { return at != 0; }
  std::string_view In(std::string_view request) const { return request.substr(at, length); }
};

// RequestHead
//
// What the head of one request says, kept while its bytes arrive. Positions count from the
// request's first byte, so the head stays valid when the bytes move as a whole.
struct RequestHead {
  // The request line, once its line end has arrived.
  TextSpan method;
  TextSpan target;
  TextSpan version;         // absent when the line has none
  uint16_t line_end = 0;    // the position of the request line's LF; 0 until it arrived
  bool line_valid = false;  // see RequestLine::valid
  // A byte no method has stands in the line's first word (before any white space): no HTTP
  // request at all.
  bool method_broken = false;
  // The header lines: the last value of each header the record keeps, and the facts of the
  // headers that decide how the request is framed and whether its connection stays.
  TextSpan fields[kHeaderFieldCount];
  uint16_t present = 0;            // bit i: fields[i] is present
  int8_t connection = -1;          // -1 no Connection option said; 0 "close"; 1 "keep-alive"
  bool has_length = false;         // a Content-Length header was given
  bool length_refused = false;     // a Content-Length that is not digits only, beyond the int
                                   // range, or repeated with a different value
  bool transfer_encoding = false;  // a Transfer-Encoding header was given
  bool chunked = false;            // ...and its codings are "chunked" alone
  bool expect_continue = false;    // "Expect: 100-continue"
  uint8_t host_count = 0;          // Host header lines
  bool host_invalid = false;       // a Host value that is not host[:port]
  int32_t content_length = 0;      // the Content-Length; 0 when absent or refused
  // A request the server answers with this status instead of serving it (0: none): 400 for a
  // request line or header line that breaks the syntax, 501 for a transfer coding it does not
  // know, 505 for a version other than 1.x. Decided by the first line at fault.
  uint16_t refusal = 0;

  std::string_view Field(std::string_view request, HeaderField field) const {
    return fields[static_cast<size_t>(field)].In(request);
  }
  void Keep(HeaderField field, TextSpan value) {
    fields[static_cast<size_t>(field)] = value;
    present = static_cast<uint16_t>(present | (1u << static_cast<unsigned>(field)));
  }
};

// The kinds of bytes in a request's head, one table look-up each.
inline constexpr uint8_t kByteToken = 1;    // letters, digits and !#$%&'*+-.^_`|~
inline constexpr uint8_t kByteControl = 2;  // controls other than HTAB, and DEL
inline constexpr uint8_t kByteHost = 4;     // unreserved, sub-delimiters and "%" of a host name
inline constexpr uint8_t kByteBlank = 8;    // SP and HTAB
inline constexpr uint8_t kByteComma = 16;   // "," which separates the items of a list

// ByteKinds()
//
// The kinds of every byte value.
constexpr std::array<uint8_t, 256> ByteKinds() {
  std::array<uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    const std::string_view token_marks = "!#$%&'*+-.^_`|~";
    const std::string_view host_marks = "-._~!$&'()*+,;=%";
    uint8_t kind = 0;
    if (alnum || token_marks.find(static_cast<char>(c)) != std::string_view::npos) {
      kind |= kByteToken;
    }
    if ((c < 0x20 && c != '\t') || c == 0x7f) {
      kind |= kByteControl;
    }
    if (alnum || host_marks.find(static_cast<char>(c)) != std::string_view::npos) {
      kind |= kByteHost;
    }
    if (c == ' ' || c == '\t') {
      kind |= kByteBlank;
    }
    if (c == ',') {
      kind |= kByteComma;
    }
    kinds[static_cast<size_t>(c)] = kind;
  }
  return kinds;
}
inline constexpr std::array<uint8_t, 256> kByteKinds = ByteKinds();

// IsTokenChar()
//
// A character of a token (a method, a header name): letters, digits and !#$%&'*+-.^_`|~.
inline bool IsTokenChar(char c) {
  return (kByteKinds[static_cast<unsigned char>(c)] & kByteToken) != 0;
}

// TakeRequestLine() / TakeHeaderLine()
//
// Take one line into `head`: the request line (its LF at `lf` of `request`), or one header line.
// `line` is a view into `request`, without its line end, and lies within the first
// kMaxHeadBytes bytes. A line that breaks the syntax sets `refusal` (when it is not set yet): a
// method that is not a token, a target with control bytes, a version that is not "HTTP/" digit
// "." digit (505 for a major version other than 1); a header line without a colon, with a name
// that is not a token (white space before the colon, a folded continuation line), or with
// control bytes in its value; an invalid Content-Length; a Transfer-Encoding other than
// "chunked" alone (501).
void TakeRequestLine(RequestHead& head, std::string_view request, std::string_view line, size_t lf);
void TakeHeaderLine(RequestHead& head, std::string_view request, std::string_view line);

// TargetAuthority()
//
// The authority of an absolute target ("http://host:port/path" gives "host:port"), compared
// without regard to case for the scheme; empty for any other target.
std::string_view TargetAuthority(std::string_view target);

// IsValidHost()
//
// Whether a Host value is host[:port]: a name of unreserved, percent and sub-delimiter characters
// or a bracketed address, and digits behind a colon. The empty value counts as valid.
bool IsValidHost(std::string_view value);

}  // namespace vellod
