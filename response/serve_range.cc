// Partial replies (206) for Range requests: one range, or several as multipart/byteranges.

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>

#include "base/message_log.h"
#include "base/text.h"
#include "http/client_connection.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "response/handler_context.h"
#include "response/reply_buffer.h"
#include "response/send_data.h"
#include "response/serve_parts.h"

namespace vellod {
namespace {

// Separates the parts of a multipart/byteranges body; no file byte sequence is told apart from
// it, as with every boundary, but it is long and unlikely.
constexpr std::string_view kBoundary = "vellod-byteranges-3d5f1c0a9e7b2486";

void AppendNumber(ReplyBuffer& out, int64_t value) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  out.Append(std::string_view(digits, static_cast<size_t>(end - digits)));
}

void AppendContentRange(ReplyBuffer& out, const ByteRange& range, int64_t file_size) {
  out.Append("Content-Range: bytes ");
  AppendNumber(out, range.first);
  out.Append("-");
  AppendNumber(out, range.last);
  out.Append("/");
  AppendNumber(out, file_size);
  out.Append("\r\n");
}

// The 206 header at the start of `out`: the validators the 200 would carry, the body's type (the
// file's, or multipart/byteranges with the boundary), its length, and for one range its
// Content-Range.
void BuildRangeHeader(ReplyBuffer& out, const HttpRequest& request, const CachedReply& reply,
                      const ByteRange* single, int64_t body_length) {
  out.Append("HTTP/1.1 206 Partial content\r\nDate: ");
  out.Append(TextOf(request.date));
  out.Append("\r\nAccept-Ranges: bytes\r\nETag: \"");
  out.Append(TextOf(reply.entity_tag));
  out.Append("\"\r\nLast-Modified: ");
  out.Append(TextOf(reply.last_modified));
  out.Append("\r\n");
  if (single != nullptr) {
    AppendContentRange(out, *single, reply.file_size);
  }
  out.Append("Content-Length: ");
  AppendNumber(out, body_length);
  out.Append("\r\nContent-Type: ");
  if (single != nullptr) {
    out.Append(reply.ContentType());
  } else {
    out.Append("multipart/byteranges; boundary=");
    out.Append(kBoundary);
  }
  out.Append(request.keep_alive != 0 ? "\r\nConnection: Keep-Alive\r\n\r\n"
                                     : "\r\nConnection: close\r\n\r\n");
}

// The head of part `index` of a multipart body: the delimiter (behind the line end that ends the
// part before), the part's type and its range.
void AppendPartHead(ReplyBuffer& out, const CachedReply& reply, const ByteRange& range,
                    int index) {
  out.Append(index == 0 ? "--" : "\r\n--");
  out.Append(kBoundary);
  out.Append("\r\nContent-Type: ");
  out.Append(reply.ContentType());
  out.Append("\r\n");
  AppendContentRange(out, range, reply.file_size);
  out.Append("\r\n");
}

constexpr std::string_view kCloseDelimiterHead = "\r\n--";
constexpr std::string_view kCloseDelimiterTail = "--\r\n";

int64_t Count(const ByteRange& range) { return range.last - range.first + 1; }

}  // namespace

int ServeContext::SmallRange(const CachedReply& reply, const ByteRange& range) {
  ReplyBuffer out(area);
  BuildRangeHeader(out, request, reply, &range, Count(range));
  const size_t header = out.size();
  std::string_view bytes = std::string_view(reply.bytes)
                               .substr(reply.body_offset + static_cast<size_t>(range.first),
                                       static_cast<size_t>(Count(range)));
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
  BuildRangeHeader(out, request, reply, &range, Count(range));
  const int64_t count = Count(range);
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

int ServeContext::MultiRange(const std::shared_ptr<const CachedReply>& shared, UniqueFd* fd,
                             const RangeSet& set) {
  const CachedReply& reply = *shared;
  // The part heads are written once to learn the body's length, then again behind the header;
  // both fit the reply area, as kMaxRanges heads are short.
  ReplyBuffer measure(area);
  int64_t body_length = static_cast<int64_t>(kCloseDelimiterHead.size() + kBoundary.size() +
                                             kCloseDelimiterTail.size());
  for (int i = 0; i < set.count; ++i) {
    measure.Truncate(0);
    AppendPartHead(measure, reply, set.ranges[i], i);
    body_length += static_cast<int64_t>(measure.size()) + Count(set.ranges[i]);
  }
  ReplyBuffer out(area);
  BuildRangeHeader(out, request, reply, nullptr, body_length);
  const size_t header_length = out.size();
  int64_t sent = static_cast<int64_t>(header_length);
  try {
    size_t from = 0;
    for (int i = 0; i < set.count; ++i) {
      AppendPartHead(out, reply, set.ranges[i], i);
      const ByteRange& range = set.ranges[i];
      if (fd == nullptr) {
        // A small file: its bytes leave from the cached reply, which the queue keeps alive.
        QueueBorrowed(out.Text().substr(from), slot, connection);
        if (i > 0) {
          slot.stats.replies.fetch_sub(1, std::memory_order_relaxed);
        }
        connection.output.PushShared(
            std::string_view(reply.bytes)
                .substr(reply.body_offset + static_cast<size_t>(range.first),
                        static_cast<size_t>(Count(range))),
            shared);
      } else {
        UniqueFd part;
        if (!DuplicateFd(fd->get(), part).ok()) {
          throw SendFailure{};
        }
        QueueBorrowed(out.Text().substr(from), slot, connection);
        if (i > 0) {
          slot.stats.replies.fetch_sub(1, std::memory_order_relaxed);
        }
        QueueFile(std::move(part), range.first, Count(range), connection);
      }
      from = out.size();
      sent += Count(range);
    }
    out.Append(kCloseDelimiterHead);
    out.Append(kBoundary);
    out.Append(kCloseDelimiterTail);
    connection.output.PushBorrowed(out.Text().substr(from));
    sent += static_cast<int64_t>(out.size() - header_length);
    int read_error = 0;
    if (FlushOutput(slot, connection, read_error) != 0) {
      LogMessage(kMsgFileReadFailed, fd != nullptr ? fd->get() : -1, read_error);
      request.keep_alive = 0;
      Record(500, static_cast<int64_t>(header_length));
      return -1;
    }
  } catch (const SendFailure&) {
    LogMessage(kMsgFileSendFailed);
    request.keep_alive = 0;
    Record(500, static_cast<int64_t>(header_length));
    return -1;
  }
  Record(206, sent);
  last_result = 0;
  return last_result;
}

}  // namespace vellod
