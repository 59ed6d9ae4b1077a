#include "response/send_data.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "base/text.h"
#include "http/client_connection.h"
#include "http/http_request.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "response/bandwidth_budget.h"
#include "response/handler_context.h"
#include "response/reply_buffer.h"

namespace vellod {
namespace {

// Chunks up to this size leave with their size line and trailer in one send.
constexpr int kSmallChunk = 1024;
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The header part of a reply for the level 2 dump: up to and including its empty line, and only
// when the data starts like a status line.
std::string_view DumpedHeader(std::string_view data) {
  if (!StartsWithNoCase(data, "http")) {
    return {};
  }
  size_t end = data.find("\r\n\r\n");
  return end == std::string_view::npos ? std::string_view() : data.substr(0, end + 4);
}

// Appends what is about to be sent to the debug file. A file that cannot be opened only skips the
// dump.
void DumpReply(const HandlerContext& slot, std::string_view data,
               const ClientConnection* connection) {
  int level = slot.debug_level();
  const std::string& path = slot.debug->file;
  char line[64];
  ReplyBuffer head(line);
  head.Append("\r\n---Reply Data on socket ");
  auto [end, ec] = std::to_chars(head.Free().data(), head.Free().data() + head.Room(),
                                 connection != nullptr ? connection->socket : 0);
  head.Advance(ec == std::errc() ? static_cast<size_t>(end - head.Free().data()) : 0);
  head.Append(" -----\r\n");
  if (!AppendToFile(path, head.Text(), true).ok()) {
    return;
  }
  std::string_view body = level == 2 ? DumpedHeader(data) : data;
  if (!body.empty()) {
    (void)AppendToFile(path, body, true);
  }
}

// Sends `length` bytes completely; a socket error throws. Returns the last send's count.
int SendWindow(int socket, const char* data, int length) {
  int done = 0;
  int last = 0;
  while (done < length) {
    SysResult sent = SendSome(socket, data + done, static_cast<size_t>(length - done));
    if (!sent.ok()) {
      throw SendFailure{};
    }
    last = static_cast<int>(sent.value);
    done += last;
  }
  return last;
}

int Allowance(HandlerContext* slot, int wanted) {
  if (slot == nullptr || slot->bandwidth == nullptr || !slot->bandwidth->limited()) {
    return wanted;
  }
  return slot->bandwidth->Take(wanted);
}

}  // namespace

int SendData(int socket, const char* data, int length, HandlerContext* slot,
             ClientConnection* connection) {
  length = std::max(length, 0);
  if (slot != nullptr && slot->debug_level() > 1) {
    DumpReply(*slot, std::string_view(data, static_cast<size_t>(length)), connection);
  }
  int done = 0;
  int last = 0;
  int allowance = Allowance(slot, length);
  for (;;) {
    if (allowance > 0) {
      last = SendWindow(socket, data + done, allowance);
      done += allowance;
    }
    if (done >= length) {
      break;
    }
    // This second's budget is spent: wait for the clock to refill it.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    allowance = Allowance(slot, length - done);
  }
  if (slot != nullptr) {
    slot->stats.replies.fetch_add(1, std::memory_order_relaxed);
    slot->stats.bytes_sent.fetch_add(static_cast<uint64_t>(length), std::memory_order_relaxed);
  }
  return last;
}

int SendChunk(int socket, const char* data, int length, HandlerContext* slot,
              ClientConnection* connection) {
  length = std::max(length, 0);
  char size_line[16];
  auto [end, ec] = std::to_chars(size_line, size_line + sizeof size_line - 2, length, 16);
  (void)ec;  // an int always fits in 8 hex digits
  *end++ = '\r';
  *end++ = '\n';
  std::string_view head(size_line, static_cast<size_t>(end - size_line));
  if (length <= kSmallChunk) {
    char chunk[sizeof size_line + kSmallChunk + 2];
    ReplyBuffer whole(chunk);
    whole.Append(head);
    whole.Append(std::string_view(data, static_cast<size_t>(length)));
    whole.Append("\r\n");
    SendData(socket, whole.data(), static_cast<int>(whole.size()), slot, connection);
    return 0;
  }
  SendData(socket, head.data(), static_cast<int>(head.size()), slot, connection);
  SendData(socket, data, length, slot, connection);
  SendData(socket, "\r\n", 2, slot, connection);
  return 0;
}

int SendChunkedHeader(HttpRequest& request, HandlerContext* slot, ClientConnection* connection) {
  // Without the chunked coding only the end of the connection tells the client where the body
  // ends, so such a reply never keeps the connection.
  if (!request.http11) {
    request.keep_alive = 0;
  }
  char header[1024];
  ReplyBuffer reply(header);
  reply.Append("HTTP/1.1 200 OK\r\nServer: ");
  if (request.server_name != nullptr) {
    // Leave room for the fixed lines behind the name.
    reply.AppendCut(std::string_view(request.server_name).substr(0, reply.Room() - 128));
  }
  reply.Append("\r\nContent-Type: text/html");
  if (request.keep_alive) {
    reply.Append("\r\nConnection: Keep-Alive");
  }
  reply.Append(request.http11 ? "\r\nTransfer-Encoding: chunked\r\n\r\n" : "\r\n\r\n");
  SendData(request.socket, reply.data(), static_cast<int>(reply.size()), slot, connection);
  return 0;
}

int SendReplyParts(HandlerContext* slot, HttpRequest& request, int socket,
                   ClientConnection* connection, bool with_header) {
  if (with_header) {
    SendChunkedHeader(request, slot, connection);
  }
  const ReplyPart* parts = request.parts;
  int count = parts != nullptr ? request.part_count : 0;
  if (request.http11) {
    for (int i = 0; i < count; ++i) {
      // An empty chunk would read as the last one and end the body early.
      if (parts[i].length > 0) {
        SendChunk(socket, parts[i].data, parts[i].length, slot, connection);
      }
    }
    return SendData(socket, kLastChunk.data(), static_cast<int>(kLastChunk.size()), slot,
                    connection);
  }
  for (int i = 0; i < count; ++i) {
    SendData(socket, parts[i].data, parts[i].length, slot, connection);
  }
  return SendData(socket, "\r\n\r\n", 4, slot, connection);
}

}  // namespace vellod
