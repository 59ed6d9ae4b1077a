// Partial replies (206) for Range requests.

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/message_log.h"
#include "base/text.h"
#include "http/client_connection.h"
#include "platform/socket.h"
#include "response/handler_context.h"
#include "response/reply_buffer.h"
#include "response/send_data.h"
#include "response/serve_parts.h"

namespace vellod {
namespace {

void AppendNumber(ReplyBuffer& out, int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.Append(std::string_view(digits, static_cast<size_t>(end - digits)));
}

// The 206 header for `range` of the file `reply` describes, at the start of `out`.
void BuildRangeHeader(ReplyBuffer& out, const HttpRequest& request, const CachedReply& reply,
                      const ByteRange& range) {
  out.Append("HTTP/1.1 206 Partial content\r\nDate: ");
  out.Append(TextOf(request.date));
  out.Append("\r\nLast-Modified: ");
  out.Append(TextOf(reply.last_modified));
  out.Append("\r\nContent-Range: bytes ");
  AppendNumber(out, range.first);
  out.Append("-");
  AppendNumber(out, range.last);
  out.Append("/");
  AppendNumber(out, reply.file_size);
  out.Append("\r\nContent-Length: ");
  AppendNumber(out, range.last - range.first + 1);
  out.Append("\r\nContent-Type: ");
  out.Append(reply.ContentType());
  out.Append("\r\n\r\n");
}

}  // namespace

int ServeContext::SmallRange(const CachedReply& reply, const ByteRange& range) {
  ReplyBuffer out(area);
  BuildRangeHeader(out, request, reply, range);
  const size_t header = out.size();
  std::string_view bytes = std::string_view(reply.bytes)
                               .substr(reply.body_offset + static_cast<size_t>(range.first),
                                       static_cast<size_t>(range.last - range.first + 1));
  if (out.Append(bytes)) {
    last_result = SendData(socket, out.data(), static_cast<int>(out.size()), &slot, &connection);
  } else {
    SendData(socket, out.data(), static_cast<int>(header), &slot, &connection);
    slot.stats.replies.fetch_sub(1, std::memory_order_relaxed);
    last_result =
        SendData(socket, bytes.data(), static_cast<int>(bytes.size()), &slot, &connection);
  }
  Record(206, static_cast<int64_t>(header + bytes.size()));
  return last_result;
}

int ServeContext::BigRange(const CachedReply& reply, UniqueFd& fd, const ByteRange& range) {
  ReplyBuffer out(area);
  BuildRangeHeader(out, request, reply, range);
  const int64_t count = range.last - range.first + 1;
  const int file_number = fd.get();
  try {
    QueueBorrowed(out.Text(), slot, connection);
    QueueFile(std::move(fd), range.first, count, connection);
    int read_error = 0;
    if (FlushOutput(slot, connection, read_error) != 0) {
      LogMessage(kMsgFileReadFailed, file_number, read_error);
      request.keep_alive = 0;
      Record(500, static_cast<int64_t>(out.size()));
      return -1;
    }
  } catch (const SendFailure&) {
    LogMessage(kMsgFileSendFailed);
    request.keep_alive = 0;
    Record(500, static_cast<int64_t>(out.size()));
    return -1;
  }
  Record(206, static_cast<int64_t>(out.size()) + count);
  last_result = 0;
  return last_result;
}

}  // namespace vellod
