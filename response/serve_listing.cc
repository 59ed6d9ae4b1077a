// The index page of a directory without a default file.

#include <charconv>
#include <cstring>

#include "base/http_date.h"
#include "base/text.h"
#include "http/client_connection.h"
#include "response/handler_context.h"
#include "response/list_directory.h"
#include "response/reply_buffer.h"
#include "response/send_data.h"
#include "response/serve_parts.h"

namespace vellod {
namespace {

// The page is written this far into the reply area; its header goes right before it once the
// length is known. The reply prefix holds at most 200 bytes.
constexpr size_t kHeaderRoom = 400;
// Left free at the end of the area.
constexpr size_t kSpareRoom = 10;

}  // namespace

// Builds the listing page in the reply area past kHeaderRoom, then writes its header into the gap
// right before the page, so the header and the first page part leave in one SendData call. Returns
// the last send's result, or -1 when a send failed.
int SendListing(ServeContext& serve, const VirtualHost& host, const char* path,
                size_t root_length) {
  HttpRequest& request = serve.request;
  // The area must hold the header room, the spare room and at least one page byte; a 410-byte area
  // leaves no page and is answered 404.
  if (serve.area.size() < kHeaderRoom + kSpareRoom + 1) {
    return serve.Status(404, serve.EscapedUri());
  }
  std::span<char> page =
      serve.area.subspan(kHeaderRoom, serve.area.size() - kHeaderRoom - kSpareRoom);
  ListingParts parts;
  int length =
      ListDirectory(request, path, page, static_cast<int>(root_length), kListingHtml, parts);
  if (length < 0) {
    return serve.Status(404, serve.EscapedUri());
  }
  char head_text[kHeaderRoom];
  // head_text is exactly kHeaderRoom bytes, so the header can never be longer than the gap before
  // the page, and `start` never falls before the area.
  ReplyBuffer head(head_text);
  head.AppendCut(host.reply_prefix);
  const std::string_view date = TextOf(request.date);
  // The request's date replaces the prefix's own only when "Date: " stands right before
  // kReplyPrefixDateAt and the date has its full fixed width; any other prefix is left as it is.
  if (head.size() >= kReplyPrefixDateAt + date.size() && date.size() == kHttpDateSize - 1 &&
      head.Text().substr(kReplyPrefixDateAt - 6, 6) == "Date: ") {
    std::memcpy(head.data() + kReplyPrefixDateAt, date.data(), date.size());
  }
  head.Append("Content-Type: text/html; charset=utf-8\r\nContent-Length: ");
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, length);
  head.Append(std::string_view(digits, static_cast<size_t>(end - digits)));
  head.Append(request.keep_alive != 0 ? "\r\nConnection: Keep-Alive\r\n\r\n"
                                      : "\r\nConnection: close\r\n\r\n");
  char* start = page.data() - head.size();
  std::memcpy(start, head.data(), head.size());

  // When the listing did not fit the page, request.parts holds its pieces: the first goes with the
  // header, the rest follow one by one.
  const bool spilled = request.part_count > 0;
  const int first_length = spilled ? request.parts[0].length : length;
  int body = request.method == kHttpHead ? 0 : first_length;
  try {
    serve.last_result = SendData(serve.socket, start, static_cast<int>(head.size()) + body,
                                 &serve.slot, &serve.connection);
    for (int i = 1; spilled && request.method != kHttpHead && i < request.part_count; ++i) {
      // SendData counts each call as a reply, so one is taken back per further piece to keep the
      // listing one reply.
      serve.slot.stats.replies.fetch_sub(1, std::memory_order_relaxed);
      serve.last_result = SendData(serve.socket, request.parts[i].data, request.parts[i].length,
                                   &serve.slot, &serve.connection);
    }
  } catch (const SendFailure&) {
    // On a failed send, the pieces are cleared as on success, the connection is marked to close,
    // and only the header bytes are recorded.
    request.parts = nullptr;
    request.part_count = 0;
    request.keep_alive = 0;
    serve.Record(200, static_cast<int64_t>(head.size()));
    return -1;
  }
  request.parts = nullptr;
  request.part_count = 0;
  // A 300-byte header with a 5000-byte page records 5300; a HEAD request records only the 300.
  serve.Record(200, static_cast<int64_t>(head.size()) + (request.method == kHttpHead ? 0 : length));
  return serve.last_result;
}

}  // namespace vellod
