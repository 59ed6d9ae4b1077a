/*
 * Hands reply bytes to a client socket without blocking. What the socket takes now leaves at once,
 * and the rest waits in the connection's OutputQueue until DrainOutput() sends it from the
 * handler's loop. Order rests on one rule: once anything is queued, or a bandwidth limit applies,
 * new bytes go behind the queue and leave only through a drain. Above debug level 1 bytes are
 * dumped before they leave, replies and sent bytes are counted in the HandlerContext, and a failed
 * socket throws SendFailure.
 */
#include "response/send_data.h"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>

#include "base/text.h"
#include "http/bandwidth_budget.h"
#include "http/client_connection.h"
#include "http/http_request.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "response/handler_context.h"
#include "response/reply_buffer.h"

namespace vellod {
namespace {

// Chunks up to this size leave with their size line and trailer in one send.
constexpr int kSmallChunk = 1024;
// A zero-size chunk with an empty trailer marks the end of a chunked body.
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// The header part of a reply for the level 2 dump: up to and including its empty line, and only
// when the data starts like a status line.
std::string_view DumpedHeader(std::string_view data) {
  // The check ignores case, so "http/1.0 404" counts as a status line too. Any other data dumps
  // nothing at level 2 beyond the socket line.
  if (!StartsWithNoCase(data, "http")) {
    return {};
  }
  size_t end = data.find("\r\n\r\n");
  // `end + 4` keeps the empty line itself. A header with no empty line dumps nothing.
  return end == std::string_view::npos ? std::string_view() : data.substr(0, end + 4);
}

// Appends what is about to be sent to the debug file. A file that cannot be opened only skips the
// dump.
void DumpReply(const HandlerContext& slot, std::string_view data,
               const ClientConnection* connection) {
  int level = slot.debug_level();
  const std::string& path = slot.debug->file;
  // 64 bytes hold the 26-byte lead, an int's digits and the 8-byte tail. ReplyBuffer would drop a
  // piece rather than overrun.
  char line[64];
  ReplyBuffer head(line);
  head.Append("\r\n---Reply Data on socket ");
  auto [end, ec] = std::to_chars(head.Free().data(), head.Free().data() + head.Room(),
                                 connection != nullptr ? connection->socket.get() : 0);
  head.Advance(ec == std::errc() ? static_cast<size_t>(end - head.Free().data()) : 0);
  head.Append(" -----\r\n");
  // The socket line is written first. When even that append fails, the data is not tried, so an
  // unopenable file costs only the dump.
  if (!AppendToFile(path, head.Text(), true).ok()) {
    return;
  }
  std::string_view body = level == 2 ? DumpedHeader(data) : data;
  if (!body.empty()) {
    (void)AppendToFile(path, body, true);
  }
}

bool Limited(const HandlerContext* slot) {
  return slot != nullptr && slot->bandwidth != nullptr && slot->bandwidth->limited();
}

void CountSent(HandlerContext* slot, int64_t bytes) {
  if (slot != nullptr && bytes > 0) {
    slot->stats.bytes_sent.fetch_add(static_cast<uint64_t>(bytes), std::memory_order_relaxed);
  }
}

void CountReply(HandlerContext* slot) {
  if (slot != nullptr) {
    slot->stats.replies.fetch_add(1, std::memory_order_relaxed);
  }
}

// A greeting has no connection to keep a rest in: it leaves whole at once or not at all.
void SendWithoutConnection(int socket, std::string_view bytes, HandlerContext* slot) {
  // Any send error throws here, a would-block included. With no queue to keep a rest, a partial
  // greeting cannot wait.
  while (!bytes.empty()) {
    SysResult sent = SendAvailable(socket, bytes.data(), bytes.size(), false);
    if (!sent.ok()) {
      throw SendFailure{};
    }
    CountSent(slot, sent.value);
    bytes.remove_prefix(static_cast<size_t>(sent.value));
  }
}

// Carries the slot and connection to the drain's dump callback through its void* context. It lives
// on DrainOutput()'s stack, so it is valid only during that one Drain() call.
struct DumpTarget {
  const HandlerContext* slot;
  const ClientConnection* connection;
};

void DumpFileBytes(void* context, std::string_view bytes) {
  auto* target = static_cast<DumpTarget*>(context);
  DumpReply(*target->slot, bytes, target->connection);
}

// What the send path does after a drain: a failed socket throws.
void Settle(DrainStep step) {
  // Only kSendFailed throws; every other step returns, kFileFailed included. FlushOutput() checks
  // for kFileFailed before it gets here.
  if (step == DrainStep::kSendFailed) {
    throw SendFailure{};
  }
}

// Sends what the socket takes of `bytes` now; returns how many left. A failed socket throws.
size_t SendNow(int socket, std::string_view bytes, HandlerContext* slot) {
  SysResult sent = SendAvailable(socket, bytes.data(), bytes.size(), false);
  if (!sent.ok() && !IsWouldBlock(sent.error)) {
    throw SendFailure{};
  }
  // The count is what the socket took, which callers strip from the front. A would-block means 0
  // taken, not a failure.
  const size_t left = sent.ok() ? static_cast<size_t>(sent.value) : 0;
  CountSent(slot, static_cast<int64_t>(left));
  return left;
}

}  // namespace

DrainStep DrainOutput(HandlerContext& slot, ClientConnection& connection, int& error) {
  DrainOptions options;
  options.budget = slot.bandwidth;
  DumpTarget target{&slot, &connection};
  if (slot.debug_level() > 2) {
    options.dump = DumpFileBytes;
    options.dump_context = &target;
  }
  uint64_t sent = 0;
  DrainStep step = connection.output.Drain(connection.socket.get(), options, sent, error);
  CountSent(&slot, static_cast<int64_t>(sent));
  connection.waiting_budget = step == DrainStep::kNoBudget;
  return step;
}

int SendData(int socket, const char* data, int length, HandlerContext* slot,
             ClientConnection* connection) {
  length = std::max(length, 0);
  std::string_view bytes(data, static_cast<size_t>(length));
  // The dump comes before any byte leaves, so it also holds data whose send then throws.
  if (slot != nullptr && slot->debug_level() > 1) {
    DumpReply(*slot, bytes, connection);
  }
  if (connection == nullptr) {
    SendWithoutConnection(socket, bytes, slot);
    CountReply(slot);
    return length;
  }
  OutputQueue& output = connection->output;
  // Sending at once while output waits would put these bytes ahead of it, and under a limit only a
  // drain keeps to the budget. Example: with 3 MiB queued, "tail" goes behind them even when the
  // socket has room.
  if (output.empty() && !Limited(slot)) {
    bytes.remove_prefix(SendNow(socket, bytes, slot));
    if (!bytes.empty()) {
      output.PushCopy(bytes);
      output.moved = std::time(nullptr);
    }
  } else {
    output.PushCopy(bytes);
    if (slot != nullptr) {
      int error = 0;
      Settle(DrainOutput(*slot, *connection, error));
    }
  }
  CountReply(slot);
  return length;
}

int SendHeadAndBody(std::string_view head, std::string_view body, HandlerContext& slot,
                    ClientConnection& connection) {
  // In any of these cases the bytes go through two SendData() calls and their copying. Otherwise
  // head and body are queued borrowed and flushed at once, and FlushOutput() copies whatever of
  // them the socket did not take before this returns.
  if (!connection.output.empty() || Limited(&slot) || slot.debug_level() > 1) {
    (void)SendData(connection.socket.get(), head.data(), static_cast<int>(head.size()), &slot,
                   &connection);
    return SendData(connection.socket.get(), body.data(), static_cast<int>(body.size()), &slot,
                    &connection);
  }
  connection.output.PushBorrowed(head);
  connection.output.PushBorrowed(body);
  CountReply(&slot);  // as for the two sends this stands for
  CountReply(&slot);
  int read_error = 0;
  (void)FlushOutput(slot, connection, read_error);
  return static_cast<int>(body.size());
}

int SendShared(std::string_view bytes, std::shared_ptr<const void> keeper, HandlerContext& slot,
               ClientConnection& connection) {
  if (!connection.output.empty() || Limited(&slot) || slot.debug_level() > 1) {
    return SendData(connection.socket.get(), bytes.data(), static_cast<int>(bytes.size()), &slot,
                    &connection);
  }
  // One send, then only the untaken tail is queued, shared with `keeper` instead of copied.
  // Example: of 10000 bytes the socket takes 6000, and the last 4000 wait while `keeper` holds
  // their owner alive.
  const size_t left = SendNow(connection.socket.get(), bytes, &slot);
  CountReply(&slot);
  if (left < bytes.size()) {
    connection.output.PushShared(bytes.substr(left), std::move(keeper));
    connection.output.moved = std::time(nullptr);
  }
  return static_cast<int>(bytes.size());
}

int SendSharedDated(std::string_view bytes, size_t date_at, std::string_view date,
                    std::shared_ptr<const void> keeper, HandlerContext& slot,
                    ClientConnection& connection) {
  if (date_at + date.size() > bytes.size()) {
    return SendShared(bytes, std::move(keeper), slot, connection);
  }
  // The tail starts date.size() bytes after `date_at`, so the pieces add up to bytes.size().
  // Example: 200 bytes, date_at 40 and a 29-byte date give pieces of 40, 29 and 131.
  const std::string_view pieces[] = {bytes.substr(0, date_at), date,
                                     bytes.substr(date_at + date.size())};
  if (!connection.output.empty() || Limited(&slot) || slot.debug_level() > 1) {
    // The unusual ways (output already waiting, a bandwidth limit, a dump) take a copy.
    std::string whole;
    whole.reserve(bytes.size());
    whole.append(pieces[0]).append(pieces[1]).append(pieces[2]);
    return SendData(connection.socket.get(), whole.data(), static_cast<int>(whole.size()), &slot,
                    &connection);
  }
  SysResult sent = SendGatherAvailable(connection.socket.get(), pieces);
  if (!sent.ok() && !IsWouldBlock(sent.error)) {
    throw SendFailure{};
  }
  size_t left = sent.ok() ? static_cast<size_t>(sent.value) : 0;
  CountSent(&slot, static_cast<int64_t>(left));
  CountReply(&slot);
  if (left == bytes.size()) {
    return static_cast<int>(bytes.size());
  }
  // What the socket did not take waits: the short head and date as copies, the rest shared.
  for (size_t i = 0; i < 3; ++i) {
    std::string_view piece = pieces[i];
    // Spends the taken count piece by piece. Example: if the socket took 50 of pieces 40, 29 and
    // 131, the first piece is used up, 19 bytes of the date wait as a copy and all 131 wait
    // shared.
    const size_t skip = std::min(left, piece.size());
    left -= skip;
    piece.remove_prefix(skip);
    if (i < 2) {
      connection.output.PushCopy(piece);
    } else {
      connection.output.PushShared(piece, keeper);
    }
  }
  connection.output.moved = std::time(nullptr);
  return static_cast<int>(bytes.size());
}

void QueueBorrowed(std::string_view bytes, HandlerContext& slot, ClientConnection& connection) {
  if (slot.debug_level() > 1) {
    DumpReply(slot, bytes, &connection);
  }
  connection.output.PushBorrowed(bytes);
  CountReply(&slot);
}

void QueueFile(UniqueFd file, int64_t offset, int64_t count, ClientConnection& connection) {
  connection.output.PushFile(std::move(file), offset, count);
}

int FlushOutput(HandlerContext& slot, ClientConnection& connection, int& read_error) {
  read_error = 0;
  int error = 0;
  DrainStep step = DrainOutput(slot, connection, error);
  // Borrowed pieces are copied before either exit, the return of -1 or the throw in Settle(). So
  // no queued piece points at the caller's memory afterwards.
  connection.output.OwnBorrowed();
  if (step == DrainStep::kFileFailed) {
    read_error = error;
    connection.output.Clear();
    return -1;
  }
  Settle(step);
  if (!connection.output.empty()) {
    connection.output.moved = std::time(nullptr);
  }
  return 0;
}

void SendContinue(int socket, ClientConnection& connection) {
  // With no slot, this reply is not dumped, not counted and not drained. If output is waiting, it
  // queues behind it, so it still leaves in order.
  constexpr std::string_view kContinueReply = "HTTP/1.1 100 Continue\r\n\r\n";
  (void)SendData(socket, kContinueReply.data(), static_cast<int>(kContinueReply.size()), nullptr,
                 &connection);
}

int SendChunk(int socket, const char* data, int length, HandlerContext* slot,
              ClientConnection* connection) {
  length = std::max(length, 0);
  char size_line[16];
  // Two bytes are held back for the CR LF. Base 16 gives lowercase digits, so 4000 becomes "fa0".
  auto [end, ec] = std::to_chars(size_line, size_line + sizeof size_line - 2, length, 16);
  (void)ec;  // an int always fits in 8 hex digits
  *end++ = '\r';
  *end++ = '\n';
  std::string_view head(size_line, static_cast<size_t>(end - size_line));
  // Up to 1024 bytes, the size line, data and CR LF are built in one 16 + 1024 + 2 buffer and
  // count as one reply. Example: 255 bytes leave as "ff\r\n", the data and "\r\n", 261 bytes in
  // all.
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
  reply.Append("HTTP/1.1 200 OK\r\n");
  if (request.date[0] != '\0') {
    reply.Append("Date: ");
    reply.Append(TextOf(request.date));
    reply.Append("\r\n");
  }
  reply.Append("Server: ");
  if (request.server_name != nullptr) {
    // Leave room for the fixed lines behind the name.
    reply.AppendCut(std::string_view(request.server_name).substr(0, reply.Room() - 128));
  }
  reply.Append("\r\nContent-Type: text/html");
  if (request.keep_alive) {
    reply.Append("\r\nConnection: Keep-Alive");
  }
  // The status line says HTTP/1.1 even for an HTTP/1.0 request. Only the chunked line depends on
  // the version.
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
  // HTTP/1.0 gets every part raw, empty ones included, and each counts one reply.
  for (int i = 0; i < count; ++i) {
    SendData(socket, parts[i].data, parts[i].length, slot, connection);
  }
  return SendData(socket, "\r\n\r\n", 4, slot, connection);
}

}  // namespace vellod
