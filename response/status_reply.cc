// SendStatusReply(): a reply built from the error reply table, in the caller's reply buffer.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <span>
#include <string_view>

#include "base/http_date.h"
#include "base/message_log.h"
#include "base/text.h"
#include "http/http_request.h"
#include "response/error_replies.h"
#include "response/handler_context.h"
#include "response/html_escape.h"
#include "response/reply_buffer.h"
#include "response/send_data.h"

namespace vellod {
namespace {

// A realm names a directory control or a module: a block name.
constexpr size_t kMaxBlockNameRealm = 64;
// The largest body whose length fits the Content-Length field.
constexpr size_t kMaxBody = 9999999;
constexpr std::string_view kLinkOpen = "<a href=";
constexpr std::string_view kLinkMiddle = ">";
constexpr std::string_view kLinkClose = "</a>";

// What one reply is made of.
struct ReplyRequest {
  const ErrorReply* record = nullptr;
  int status = 0;
  bool no_cache = false;
  const char* message = nullptr;
  std::string_view extra;  // header lines added by the caller
};

// The Connection line of a reply that keeps its connection, and of one that closes it.
constexpr std::string_view kKeepLine = "Connection: Keep-Alive\r\n";
constexpr std::string_view kCloseLine = "Connection: close\r\n";

// Writes the request's date over the load-time date of the header copy at `at`.
void PutDate(ReplyBuffer& reply, size_t at, const HttpRequest& request) {
  std::string_view date = TextOf(request.date);
  if (date.size() == kHttpDateSize - 1 && at + date.size() <= reply.size()) {
    std::memcpy(reply.data() + at, date.data(), date.size());
  }
}

// Appends the location for a Location line: control characters are percent-encoded, so the
// text can neither end the header line nor start another. False when it does not fit.
bool AppendLocation(ReplyBuffer& reply, std::string_view location) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : location) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      if (!reply.Append(std::string_view(&c, 1))) {
        return false;
      }
      continue;
    }
    const char encoded[3] = {'%', kHex[byte >> 4], kHex[byte & 15]};
    if (!reply.Append(std::string_view(encoded, 3))) {
      return false;
    }
  }
  return true;
}

// Appends "<a href=X>X</a>" with the location escaped, both copies cut alike so that the link
// stays within `room` bytes; nothing when not even an empty link fits.
void AppendLink(ReplyBuffer& reply, std::string_view location, size_t room) {
  size_t overhead = kLinkOpen.size() + kLinkMiddle.size() + kLinkClose.size();
  if (room < overhead) {
    return;
  }
  reply.Append(kLinkOpen);
  size_t target_at = reply.size();
  size_t escaped = HtmlEscapeAttribute(location, reply.Free().first((room - overhead) / 2));
  reply.Advance(escaped);
  reply.Append(kLinkMiddle);
  reply.Append(std::string_view(reply.data() + target_at, escaped));
  reply.Append(kLinkClose);
}

// Writes the body length's digits over the blanks of the Content-Length field.
void FillLength(ReplyBuffer& reply, int length_offset, size_t body_length) {
  char* digits = reply.data() + length_offset;
  std::to_chars(digits, digits + kMaxLengthDigits, body_length);
}

// Appends the record's header with the lines this reply adds: everything but its final empty line
// when a body follows, else only the lines before Content-Type. `location` receives the sanitised
// location as written. False when it does not fit.
bool AppendHeader(ReplyBuffer& reply, const ReplyRequest& what, bool has_body,
                  const HttpRequest& request, std::string_view& location) {
  const ErrorReply& record = *what.record;
  std::string_view header = record.header;
  size_t cut =
      static_cast<size_t>(record.length_offset) - kLengthDigitsAt - kContentTypeLine.size();
  const size_t start = reply.size();
  if (!reply.Append(has_body ? header.substr(0, static_cast<size_t>(record.connection_offset))
                             : header.substr(0, cut))) {
    return false;
  }
  PutDate(reply, start + static_cast<size_t>(record.date_offset), request);
  if (has_body && !reply.Append(request.keep_alive != 0 ? kKeepLine : kCloseLine)) {
    return false;
  }
  if (what.status == 302 && what.message != nullptr) {
    if (!reply.Append("Location: ")) {
      return false;
    }
    size_t location_at = reply.size();
    if (!AppendLocation(reply, what.message)) {
      return false;
    }
    location = std::string_view(reply.data() + location_at, reply.size() - location_at);
    if (!reply.Append("\r\n")) {
      return false;
    }
  }
  if (what.no_cache && !reply.Append("Cache-Control: no-cache\r\n")) {
    return false;
  }
  return reply.Append(what.extra);
}

// Appends prefix, message (for 302 the link to `location`) and suffix, and fills in their length.
// The message is cut to what the buffer and the length field leave; false when not even prefix and
// suffix fit.
bool AppendBody(ReplyBuffer& reply, const ReplyRequest& what, std::string_view location) {
  const ErrorReply& record = *what.record;
  size_t body_at = reply.size();
  size_t fixed = record.prefix.size() + record.suffix.size();
  size_t body_room = std::min(reply.Room(), kMaxBody);
  if (fixed > body_room) {
    return false;
  }
  size_t message_room = body_room - fixed;
  reply.Append(record.prefix);
  if (what.status == 302 && what.message != nullptr) {
    // The link repeats the sanitised location as it stands in the Location line.
    AppendLink(reply, location, message_room);
  } else if (what.message != nullptr) {
    reply.AppendCut(std::string_view(what.message).substr(0, message_room));
  }
  reply.Append(record.suffix);
  FillLength(reply, record.length_offset, reply.size() - body_at);
  return true;
}

// Builds the whole reply into `reply`. Returns false, with `reply` in an unspecified state, when
// the header does not fit; a body that does not fit is cut (its message first).
bool BuildReply(ReplyBuffer& reply, const ReplyRequest& what, HttpRequest& request) {
  const ErrorReply& record = *what.record;
  // A 304 never carries a body: its message is the extra header text.
  bool is_304 = what.status == 304;
  bool has_body = !is_304 && (what.message != nullptr || record.has_prefix || record.has_suffix);
  std::string_view location;
  if (!AppendHeader(reply, what, has_body, request, location)) {
    return false;
  }
  if (!has_body) {
    // The extra text of a 304 brings its own empty line. Any other reply without body says so,
    // so that a kept connection knows where the reply ends.
    if (is_304) {
      return reply.Append(what.message != nullptr ? what.message : "\r\n");
    }
    if (request.keep_alive == 0 && !reply.Append(kCloseLine)) {
      return false;
    }
    return reply.Append("Content-Length: 0\r\n\r\n");
  }
  return reply.Append("\r\n") && AppendBody(reply, what, location);
}

}  // namespace

namespace {

// The reply of SendStatusReply(), built and not yet sent: its length in `reply_buffer`, or -1.
int BuildStatusReply(const ErrorReplyTable* table, HttpRequest& request, int status,
                     char* reply_buffer, int reply_room, const char* message,
                     std::string_view extra = {}) {
  ReplyRequest what{nullptr, status, false, message, extra};
  if (what.status > kNoCacheFlag) {
    what.no_cache = true;
    what.status -= kNoCacheFlag;
  }
  what.record = table != nullptr ? table->Find(what.status) : nullptr;
  if (what.record == nullptr) {
    what.status = 500;
    what.record = table != nullptr ? table->Find(500) : nullptr;
  }
  if (what.record == nullptr) {
    LogMessage(kMsgNoErrorReplies);
    request.keep_alive = 0;
    return -1;
  }
  if (reply_buffer == nullptr || reply_room <= 0) {
    request.keep_alive = 0;
    return -1;
  }
  if (request.body_remaining > 0) {
    // The body still on the socket is not read: the connection closes after the reply.
    request.keep_alive = 0;
  }
  ReplyBuffer reply(std::span<char>(reply_buffer, static_cast<size_t>(reply_room)));
  if (!BuildReply(reply, what, request)) {
    // A reply whose header does not fit the buffer cannot be sent as asked: the plain 500 reply
    // goes instead.
    const ErrorReply* fallback = table->Find(500);
    reply.Truncate(0);
    if (fallback == nullptr || !BuildReply(reply, {fallback, 500, false, nullptr, {}}, request)) {
      request.keep_alive = 0;
      return -1;
    }
  }
  return static_cast<int>(reply.size());
}

// Sends the built reply; a reply to HEAD is the header alone, its Content-Length still telling
// the body's size.
int SendBuiltReply(HandlerContext* slot, HttpRequest& request, int socket, char* reply_buffer,
                   int length, ClientConnection* connection) {
  if (request.method == kHttpHead) {
    std::string_view text(reply_buffer, static_cast<size_t>(length));
    size_t end = text.find("\r\n\r\n");
    length = end == std::string_view::npos ? length : static_cast<int>(end + 4);
  }
  SendData(socket, reply_buffer, length, slot, connection);
  return length;
}

// Replaces the realm of the WWW-Authenticate line in the built reply; false when it has none or
// the name does not fit.
bool PutRealm(char* reply_buffer, int& length, int reply_room, std::string_view realm) {
  std::string_view text(reply_buffer, static_cast<size_t>(length));
  size_t header_end = text.find("\r\n\r\n");
  size_t line = text.substr(0, header_end).find("\r\nWWW-Authenticate:");
  if (line == std::string_view::npos) {
    return false;
  }
  size_t open = text.find("realm=\"", line);
  if (open == std::string_view::npos || open > header_end) {
    return false;
  }
  open += 7;
  size_t close = text.find('"', open);
  if (close == std::string_view::npos || close > header_end) {
    return false;
  }
  char name[kMaxBlockNameRealm];
  size_t name_length = 0;
  for (char c : realm) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f && c != '"' && c != '\\' && name_length < sizeof name) {
      name[name_length++] = c;
    }
  }
  if (name_length == 0) {
    return false;
  }
  const long grow = static_cast<long>(name_length) - static_cast<long>(close - open);
  if (length + grow > reply_room) {
    return false;
  }
  std::memmove(reply_buffer + close + grow, reply_buffer + close,
               static_cast<size_t>(length) - close);
  std::memcpy(reply_buffer + open, name, name_length);
  length += static_cast<int>(grow);
  return true;
}

const ErrorReplyTable* TableOf(const HandlerContext* slot) {
  return slot != nullptr && slot->error_replies != nullptr ? slot->error_replies->get() : nullptr;
}

}  // namespace

int SendStatusReply(HandlerContext* slot, HttpRequest& request, int socket, int status,
                    char* reply_buffer, int reply_room, const char* message,
                    ClientConnection* connection) {
  return SendStatusReplyWith(slot, request, socket, status, reply_buffer, reply_room, message, {},
                             connection);
}

int SendStatusReplyWith(HandlerContext* slot, HttpRequest& request, int socket, int status,
                        char* reply_buffer, int reply_room, const char* message,
                        std::string_view extra_lines, ClientConnection* connection) {
  int length = BuildStatusReply(TableOf(slot), request, status, reply_buffer, reply_room, message,
                                extra_lines);
  if (length < 0) {
    return -1;
  }
  return SendBuiltReply(slot, request, socket, reply_buffer, length, connection);
}

int SendChallenge(HandlerContext* slot, HttpRequest& request, int socket, std::string_view realm,
                  char* reply_buffer, int reply_room, ClientConnection* connection) {
  int length = BuildStatusReply(TableOf(slot), request, 401, reply_buffer, reply_room, nullptr);
  if (length < 0) {
    return -1;
  }
  PutRealm(reply_buffer, length, reply_room, realm);
  return SendBuiltReply(slot, request, socket, reply_buffer, length, connection);
}

}  // namespace vellod
