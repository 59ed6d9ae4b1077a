#include "logging/log_line.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http/listen_table.h"
#include "http/parse_request.h"
#include "base/http_date.h"
#include "base/text.h"

namespace vellod {
namespace {

constexpr char kHidden[] = "[hidden]";

// A backslash is escaped like a quote: left raw before a closing quote, log readers would take
// the pair for an escaped quote and run the field on into the next.
constexpr bool NeedsEscape(char c) {
  auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7f || c == '"' || c == '\\';
}

// The bytes a value cannot copy as they are: [0] for values without, [1] for values with blanks
// written as "+". One look-up per byte instead of four comparisons.
struct StopBytes {
  bool stops[2][256] = {};
  constexpr StopBytes() {
    for (int byte = 0; byte < 256; ++byte) {
      const bool escaped = NeedsEscape(static_cast<char>(byte));
      stops[0][byte] = escaped;
      stops[1][byte] = escaped || byte == ' ';
    }
  }
};
constexpr StopBytes kStopBytes;

// Writes into the caller's line area and never past it. Two bytes stay reserved for the CR LF
// that ends every line; once something did not fit, nothing more is written, so a cut line loses
// its tail, never a piece in its middle.
class LineWriter {
 public:
  explicit LineWriter(std::span<char> destination)
      : out_(destination.data()), limit_(destination.size() - 2) {}

  // Writes as much of `text` as fits; once something did not fit, nothing more is written.
  void Put(std::string_view text) {
    if (cut_) {
      return;
    }
    size_t n = std::min(text.size(), limit_ - length_);
    if (n > 0) {  // an empty view may have no data at all
      std::memcpy(out_ + length_, text.data(), n);
    }
    length_ += n;
    cut_ = n < text.size();
  }

  // One byte of a value: control characters, quotes and backslashes become "\xHH" (whole, or not
  // at all when it does not fit); with `plus`, a blank becomes "+".
  void PutValueChar(char c, bool plus) {
    auto byte = static_cast<unsigned char>(c);
    if (byte == ' ' && plus) {
      c = '+';
    } else if (NeedsEscape(c)) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const char escaped[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xf]};
      if (limit_ - length_ < sizeof escaped) {
        cut_ = true;
      }
      Put(std::string_view(escaped, sizeof escaped));
      return;
    }
    Put(std::string_view(&c, 1));
  }

  // A value: runs of bytes that stay as they are go out in one copy.
  void PutValue(std::string_view value, bool plus) {
    const bool* stops = kStopBytes.stops[plus ? 1 : 0];
    size_t run = 0;
    for (size_t i = 0; i < value.size(); ++i) {
      if (stops[static_cast<unsigned char>(value[i])]) {
        Put(value.substr(run, i - run));
        PutValueChar(value[i], plus);
        run = i + 1;
      }
    }
    Put(value.substr(run));
  }

  void PutNumber(long long value) {
    char digits[24];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    Put(std::string_view(digits, static_cast<size_t>(end - digits)));
  }

  // Replaces the blank behind the last field by CR LF, or ends a cut line with CR LF.
  size_t FinishFields() {
    if (!cut_ && length_ > 0 && out_[length_ - 1] == ' ') {
      --length_;
    }
    out_[length_++] = '\r';
    out_[length_++] = '\n';
    return length_;
  }

 private:
  char* out_;
  size_t limit_;
  size_t length_ = 0;
  bool cut_ = false;
};

// A text field of the request: empty when absent.
std::string_view Text(const char* field) { return field != nullptr ? field : std::string_view(); }

// Texts written as "-" when absent or empty.
std::string_view OrDash(std::string_view text) { return text.empty() ? "-" : text; }

bool TakesPlus(char directive) {
  return directive == 'C' || directive == 'e' || directive == 'f' || directive == 'i' ||
         directive == 'r' || directive == 'v';
}

const char* MethodName(uint8_t method) {
  switch (method) {
    case kHttpGet:
      return "Get";
    case kHttpPost:
      return "Post";
    case kHttpHead:
      return "Head";
    case kHttpDelete:
      return "Delete";
    case kHttpPut:
      return "Put";
    case kHttpTrace:
      return "Trace";
    default:
      return "";
  }
}

bool IsLoggedStatus(int status) {
  static constexpr int kKnown[] = {200, 304, 206, 400, 401, 402, 403, 404, 405, 408,
                                   411, 413, 414, 416, 417, 429, 500, 501, 502, 503, 504,
                                   505, 100, 201, 202, 204, 205, 301, 302, 307};
  for (int known : kKnown) {
    if (status == known) {
      return true;
    }
  }
  return false;
}

// The client address: its text when the request has one, else the dotted form of the number.
void PutClientAddress(LineWriter& line, const HttpRequest& request) {
  std::string_view text = TextOf(request.client_address_text);
  if (!text.empty()) {
    line.PutValue(text, false);
    return;
  }
  if (request.client_address == 0) {
    line.Put("-");
    return;
  }
  unsigned char octets[4];
  std::memcpy(octets, &request.client_address, 4);  // network order: first octet first
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      line.Put(".");
    }
    line.PutNumber(octets[i]);
  }
}

// The request line as the client sent it: its method, target and version as the parser split
// them, one blank between them. The dispatcher works on its own copy of the path, so the target
// is the one received, undecoded and with its query.
void PutRequestLine(LineWriter& line, const HttpRequest& request) {
  const RequestLine parts = RequestLineOf(request);
  line.PutValue(parts.method, true);
  for (std::string_view part : {parts.target, parts.version}) {
    if (!part.empty()) {
      line.PutValueChar(' ', true);
      line.PutValue(part, true);
    }
  }
}

void PutValue(LineWriter& line, const LogField& field, const HttpRequest& request) {
  const bool plus = TakesPlus(field.directive);
  switch (field.directive) {
    case 'a':
    case 'h':
      PutClientAddress(line, request);
      break;
    case 'A': {
      const auto* entry = static_cast<const ListenEntry*>(request.listen_entry);
      line.PutValue(OrDash(entry != nullptr ? TextOf(entry->host) : std::string_view()), false);
      break;
    }
    case 'b':
      line.PutNumber(request.reply_bytes);
      break;
    case 'B':
      line.PutNumber(request.received);
      break;
    case 'C':
      line.PutValue(OrDash(Text(request.cookie)), plus);
      break;
    case 'e':
      line.PutValue(OrDash(Text(std::getenv(field.label.c_str()))), plus);
      break;
    case 'f':
      line.PutValue(OrDash(Text(request.file_path)), plus);
      break;
    case 'H':
      line.Put(request.http11 ? "HTTP/1.1" : "HTTP/1.0");
      break;
    case 'i': {
      char scratch[16];
      line.PutValue(OrDash(RequestHeaderValue(request, field.label, scratch)), plus);
      break;
    }
    case 'l':
      line.PutValue(OrDash(Text(request.client_name)), false);
      break;
    case 'm':
      line.Put(MethodName(request.method));
      break;
    case 'p':
      line.PutNumber(request.server_port);
      break;
    case 'q':
      line.PutValue(OrDash(Text(request.query)), false);
      break;
    case 'r':
      PutRequestLine(line, request);
      break;
    case 's':
      if (IsLoggedStatus(request.status)) {
        line.PutNumber(request.status);
      } else {
        line.Put("Unknown Error");
      }
      break;
    case 't':
      line.Put(TextOf(TheClock().Current().log_stamp));
      break;
    case 'T':
      line.PutNumber(static_cast<long long>(TheClock().Time() - request.request_time));
      break;
    case 'u':
      line.PutValue(OrDash(Text(request.user)), false);
      break;
    case 'U': {
      std::string_view uri = Text(request.uri);
      line.PutValue(OrDash(uri.substr(0, uri.find('?'))), false);
      break;
    }
    case 'v':
      line.PutValue(Text(request.server_name), plus);
      break;
    default:
      break;  // "o" and unknown directives have no value
  }
}

}  // namespace

size_t FormatLogLine(const HttpRequest& request, const LogFieldList* fields,
                     std::span<char> destination) {
  if (fields == nullptr || fields->empty()) {
    destination[0] = '\n';
    return 1;
  }
  LineWriter line(destination);
  for (const LogField& field : *fields) {
    line.Put(field.prefix);
    PutValue(line, field, request);
    line.Put(field.suffix);
    line.Put(" ");
  }
  return line.FinishFields();
}

std::string_view RequestHeaderValue(const HttpRequest& request, std::string_view name,
                                    std::span<char> scratch) {
  struct Header {
    std::string_view name;  // a view: its length settles most comparisons at once
    char* HttpRequest::*field;
  };
  static constexpr Header kHeaders[] = {
      {"Accept", &HttpRequest::accept},
      {"Accept-Language", &HttpRequest::accept_language},
      {"Accept-Encoding", &HttpRequest::accept_encoding},
      {"Authorization", &HttpRequest::authorization},
      {"cookie", &HttpRequest::cookie},
      {"content-type", &HttpRequest::content_type},
      {"host", &HttpRequest::host},
      {"referer", &HttpRequest::referer},
      {"Range", &HttpRequest::range},
      {"user-agent", &HttpRequest::user_agent},
  };
  for (const Header& header : kHeaders) {
    if (!EqualsNoCase(name, header.name)) {
      continue;
    }
    const char* value = request.*header.field;
    if (value == nullptr) {
      return "-";
    }
    // Credentials never reach a log file.
    return header.field == &HttpRequest::authorization ? kHidden : value;
  }
  if (EqualsNoCase(name, "Content-Length") && request.content_length != 0) {
    auto [end, ec] = std::to_chars(scratch.data(), scratch.data() + scratch.size(),
                                   static_cast<long long>(request.content_length));
    if (ec == std::errc()) {
      return std::string_view(scratch.data(), static_cast<size_t>(end - scratch.data()));
    }
  }
  return "-";
}

}  // namespace vellod
