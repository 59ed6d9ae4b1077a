// The whole, header-only, 304, 302 and status replies of static delivery.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "base/http_date.h"
#include "base/message_log.h"
#include "base/text.h"
#include "http/client_connection.h"
#include "platform/socket.h"
#include "response/error_replies.h"
#include "response/handler_context.h"
#include "response/html_escape.h"
#include "response/reply_buffer.h"
#include "response/send_data.h"
#include "response/serve_parts.h"
#include "response/url_encode.h"

namespace vellod {

// The counts land in the request for the access log. reply_bytes is 32-bit, so larger counts are
// clamped: a 5368709127-byte file records 2147483647.
void ServeContext::Record(int status, int64_t bytes) {
  request.status = status;
  request.reply_bytes = static_cast<int32_t>(std::min<int64_t>(bytes, INT32_MAX));
}

// A negative result from SendStatusReply (a failed send) is recorded as 0 bytes. Either way this
// returns 0 and clears last_result, so a status reply never reports a send error to its caller.
int ServeContext::Status(int status, const char* message) {
  int sent = SendStatusReply(&slot, request, socket, status, area.data(),
                             static_cast<int>(area.size()), message, &connection);
  Record(status, std::max(sent, 0));
  last_result = 0;
  return 0;
}

// A null uri counts as empty. The result overwrites `text`, so callers that also build a message
// in `text` (PutMessage, DeleteFile) first copy it into a std::string.
const char* ServeContext::EscapedUri() {
  return HtmlEscapeText(request.uri != nullptr ? request.uri : "", text);
}

// The buffer is one byte short of `text`, so the terminator at text[size] always fits. UrlEncode
// fills the free room and Advance takes its count; AppendCut shortens a query that does not fit.
// For example, "/docs" with query "sort=1" gives "/docs/?sort=1".
int ServeContext::RedirectToDirectory() {
  ReplyBuffer location(std::span<char>(text, sizeof text - 1));
  std::string_view uri = request.uri != nullptr ? request.uri : "";
  location.Advance(UrlEncode(uri, location.Free()));
  location.Append("/");
  if (request.query != nullptr) {
    location.Append("?");
    location.AppendCut(request.query);
  }
  text[location.size()] = '\0';
  return Status(302, text);
}

// The text ends in the empty line that closes the header, so the ETag line is the 304's last
// header line.
int ServeContext::NotModified(const CachedReply& reply) {
  ReplyBuffer extra(std::span<char>(text, sizeof text - 1));
  extra.Append("ETag: \"");
  extra.Append(TextOf(reply.entity_tag));
  extra.Append("\"\r\n\r\n");
  text[extra.size()] = '\0';
  return Status(304, text);
}

// The area must hold the whole cached header. The date is patched only when the cached reply
// marked a Date slot and the request's date has the fixed width; otherwise the cached date stays.
// The close line has the keep-alive line's length, so the header's length and offsets stay the
// same.
size_t ServeContext::CopyHeader(const CachedReply& reply) {
  std::string_view header = reply.Header();
  std::memcpy(area.data(), header.data(), header.size());
  const std::string_view date = TextOf(request.date);
  if (reply.date_at != 0 && date.size() == kHttpDateSize - 1) {
    std::memcpy(area.data() + reply.date_at, date.data(), date.size());
  }
  if (request.keep_alive == 0) {
    std::memcpy(area.data() + reply.keep_alive_offset, kCloseLine.data(), kCloseLine.size());
  }
  return header.size();
}

int ServeContext::Unsatisfiable(const CachedReply& reply) {
  char line[64];
  ReplyBuffer extra(line);
  extra.Append("Content-Range: bytes */");
  extra.Append(std::to_string(reply.file_size));
  extra.Append("\r\n");
  int sent = SendStatusReplyWith(&slot, request, socket, 416, area.data(),
                                 static_cast<int>(area.size()), nullptr, extra.Text(), &connection);
  Record(416, std::max(sent, 0));
  last_result = 0;
  return 0;
}

// The header alone, so only its length is recorded.
int ServeContext::Header(const CachedReply& reply) {
  size_t length = CopyHeader(reply);
  last_result = SendData(socket, area.data(), static_cast<int>(length), &slot, &connection);
  Record(200, static_cast<int64_t>(length));
  return last_result;
}

// A kept connection sends the shared bytes unchanged, patched or not. A closing client needs the
// close line, so the header is copied into the area, and the body is copied too when it fits.
int ServeContext::Whole(const std::shared_ptr<const CachedReply>& shared) {
  const CachedReply& reply = *shared;
  const std::string& bytes = reply.bytes;
  const std::string_view date = TextOf(request.date);
  if (request.keep_alive != 0 && reply.date_at != 0 && date.size() == kHttpDateSize - 1) {
    // The shared reply leaves as it is with the request's date in its Date line: one gather
    // send, nothing copied.
    last_result = SendSharedDated(bytes, reply.date_at, date, shared, slot, connection);
  } else if (request.keep_alive != 0) {
    last_result = SendShared(bytes, shared, slot, connection);
  } else if (bytes.size() <= area.size()) {
    CopyHeader(reply);
    // The body follows the header at header_length, both in the cached bytes and in the area.
    std::memcpy(area.data() + reply.header_length, bytes.data() + reply.header_length,
                bytes.size() - reply.header_length);
    last_result = SendData(socket, area.data(), static_cast<int>(bytes.size()), &slot, &connection);
  } else {
    // Too big for the area: only the header is copied, and the body leaves from the shared reply
    // held by the queue.
    size_t length = CopyHeader(reply);
    QueueBorrowed(std::string_view(area.data(), length), slot, connection);
    connection.output.PushShared(std::string_view(bytes).substr(length), shared);
    int read_error = 0;
    last_result = FlushOutput(slot, connection, read_error);
  }
  // The whole cached size, header included, is recorded for every path.
  Record(200, static_cast<int64_t>(bytes.size()));
  return last_result;
}

// The directory control's header text goes behind the reply header (cut to the area's room), and
// its footer goes after the file.
int ServeContext::Big(const CachedReply& reply, UniqueFd& fd, DirControl* control) {
  ReplyBuffer head(area);
  head.Advance(CopyHeader(reply));
  std::string foot;
  if (reply.control_texts && control != nullptr) {
    // Both texts are read under the control's lock, and negative lengths count as empty.
    std::lock_guard guard(*control->text_lock);
    head.AppendCut(std::string_view(control->header)
                       .substr(0, static_cast<size_t>(std::max(control->header_length, 0))));
    foot.assign(control->footer, 0, static_cast<size_t>(std::max(control->footer_length, 0)));
  }
  // Header, file and footer leave together in full segments; what the socket cannot take now
  // goes on from the handler's loop.
  const int file_number = fd.get();
  QueueBorrowed(head.Text(), slot, connection);
  QueueFile(std::move(fd), 0, reply.file_size, connection);
  // The footer is copied because `foot` dies on return while the queue may still be sending.
  connection.output.PushCopy(foot);
  int read_error = 0;
  if (FlushOutput(slot, connection, read_error) != 0) {
    // The file ended or failed before its announced length: the client sees the cut by the close.
    LogMessage(kMsgFileReadFailed, file_number, read_error);
    // The cut cannot be announced once the header is out, so the connection is closed, and only
    // the header is recorded.
    request.keep_alive = 0;
    Record(200, static_cast<int64_t>(head.size()));
    return -1;
  }
  Record(200,
         static_cast<int64_t>(head.size()) + reply.file_size + static_cast<int64_t>(foot.size()));
  last_result = 0;
  return last_result;
}

}  // namespace vellod
