#include "response/send_file_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <utility>

#include "http/client_connection.h"
#include "platform/socket.h"
#include "response/bandwidth_budget.h"
#include "response/handler_context.h"
#include "response/send_data.h"

namespace vellod {
namespace {

constexpr int64_t kPieceSize = 64000;
// One sendfile call moves at most this much, so that a huge file never blocks a handler in one
// system call for long.
constexpr int64_t kSendfileStep = int64_t{1} << 21;
// A reply under way sends at most this much per turn: a fast reader of a huge file must not keep
// the handler from its other connections.
constexpr int64_t kTurnLimit = int64_t{4} << 20;

int SendThroughArea(int socket, int fd, int64_t offset, int64_t count, std::span<char> area,
                    HandlerContext& slot, ClientConnection& connection, int& read_error) {
  const int64_t piece = std::min<int64_t>(kPieceSize, static_cast<int64_t>(area.size()));
  while (count > 0) {
    const auto want = static_cast<size_t>(std::min(piece, count));
    ssize_t n = ::pread(fd, area.data(), want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      read_error = n < 0 ? errno : 0;
      return -1;
    }
    slot.stats.replies.fetch_sub(1, std::memory_order_relaxed);  // SendData counts one back
    SendData(socket, area.data(), static_cast<int>(n), &slot, &connection);
    offset += n;
    count -= n;
  }
  return 0;
}

bool NeedsArea(const HandlerContext& slot) {
  return (slot.bandwidth != nullptr && slot.bandwidth->limited()) || slot.debug_level() > 2;
}

enum class Pushed { kDone, kFull, kLimit, kSendFailed, kFileFailed, kUnsupported };

// sendfile until `left` is 0, the socket is full (non-blocking sockets only) or `limit` bytes
// left.
Pushed PushFile(int socket, int fd, int64_t& offset, int64_t& left, int64_t limit,
                HandlerContext& slot, int& read_error) {
  int64_t moved = 0;
  while (left > 0) {
    if (moved >= limit) {
      return Pushed::kLimit;
    }
    SysResult sent =
        SendFileRange(socket, fd, &offset, static_cast<size_t>(std::min(left, kSendfileStep)));
    if (!sent.ok()) {
      if (IsWouldBlock(sent.error)) {
        return Pushed::kFull;
      }
      if (sent.error == EINVAL || sent.error == ENOSYS) {  // a file sendfile cannot read
        return Pushed::kUnsupported;
      }
      if (sent.error == EIO) {
        read_error = EIO;
        return Pushed::kFileFailed;
      }
      return Pushed::kSendFailed;
    }
    if (sent.value == 0) {
      return Pushed::kFileFailed;  // the file ended before its announced length
    }
    left -= sent.value;
    moved += sent.value;
    slot.stats.bytes_sent.fetch_add(static_cast<uint64_t>(sent.value), std::memory_order_relaxed);
  }
  return Pushed::kDone;
}

// What a push that ran to its end (or failed) means for the caller: a file sendfile cannot read
// goes on through the area, an early end is -1, a failed send throws.
int Settle(Pushed pushed, int socket, int fd, int64_t offset, int64_t count, std::span<char> area,
           HandlerContext& slot, ClientConnection& connection, int& read_error) {
  switch (pushed) {
    case Pushed::kDone:
      return 0;
    case Pushed::kUnsupported:
      return SendThroughArea(socket, fd, offset, count, area, slot, connection, read_error);
    case Pushed::kFileFailed:
      return -1;
    default:
      throw SendFailure{};
  }
}

}  // namespace

int SendFileBytes(int socket, int fd, int64_t offset, int64_t count, std::span<char> area,
                  HandlerContext& slot, ClientConnection& connection, int& read_error) {
  read_error = 0;
  if (NeedsArea(slot)) {
    return SendThroughArea(socket, fd, offset, count, area, slot, connection, read_error);
  }
  Pushed pushed = PushFile(socket, fd, offset, count, INT64_MAX, slot, read_error);
  return Settle(pushed, socket, fd, offset, count, area, slot, connection, read_error);
}

int SendFileBytesLater(int socket, UniqueFd& fd, int64_t offset, int64_t count,
                       std::span<char> area, HandlerContext& slot, ClientConnection& connection,
                       int& read_error) {
  read_error = 0;
  if (NeedsArea(slot) || !SetNonBlocking(socket).ok()) {
    return SendFileBytes(socket, fd.get(), offset, count, area, slot, connection, read_error);
  }
  Pushed pushed = PushFile(socket, fd.get(), offset, count, kTurnLimit, slot, read_error);
  if (pushed == Pushed::kFull || pushed == Pushed::kLimit) {
    OutgoingFile& outgoing = connection.outgoing;
    outgoing.file = std::move(fd);
    outgoing.offset = offset;
    outgoing.left = count;
    outgoing.moved = std::time(nullptr);
    return 0;
  }
  (void)SetNonBlocking(socket, false);
  return Settle(pushed, socket, fd.get(), offset, count, area, slot, connection, read_error);
}

FileReplyStep ContinueFileReply(int socket, OutgoingFile& outgoing, HandlerContext& slot,
                                int& read_error) {
  read_error = 0;
  const int64_t before = outgoing.left;
  Pushed pushed = PushFile(socket, outgoing.file.get(), outgoing.offset, outgoing.left, kTurnLimit,
                           slot, read_error);
  if (outgoing.left != before) {
    outgoing.moved = std::time(nullptr);
  }
  switch (pushed) {
    case Pushed::kFull:
    case Pushed::kLimit:
      return FileReplyStep::kMore;
    case Pushed::kDone:
      break;
    case Pushed::kSendFailed:
      return FileReplyStep::kSendFailed;
    default:  // the file ended, failed, or cannot be sent straight any more
      return FileReplyStep::kFileFailed;
  }
  outgoing = OutgoingFile{};
  (void)SetNonBlocking(socket, false);
  return FileReplyStep::kDone;
}

}  // namespace vellod
