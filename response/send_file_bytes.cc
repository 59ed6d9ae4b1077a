#include "response/send_file_bytes.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "engine/handler_slot.h"
#include "platform/socket.h"
#include "response/send_data.h"
#include "runtime/server_state.h"

namespace vellod {
namespace {

constexpr int64_t kPieceSize = 64000;
// One sendfile call moves at most this much, so that a huge file never blocks a handler in one
// system call for long.
constexpr int64_t kSendfileStep = int64_t{1} << 21;

int SendThroughArea(int socket, int fd, int64_t offset, int64_t count, std::span<char> area,
                    HandlerSlot& slot, ClientConnection& connection, int& read_error) {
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
    slot.replies.fetch_sub(1, std::memory_order_relaxed);  // SendData counts one back
    SendData(socket, area.data(), static_cast<int>(n), &slot, &connection);
    offset += n;
    count -= n;
  }
  return 0;
}

}  // namespace

int SendFileBytes(int socket, int fd, int64_t offset, int64_t count, std::span<char> area,
                  HandlerSlot& slot, ClientConnection& connection, int& read_error) {
  read_error = 0;
  if (g_server.bandwidth_limit.load(std::memory_order_relaxed) != 0 ||
      g_server.debug_level > 2) {
    return SendThroughArea(socket, fd, offset, count, area, slot, connection, read_error);
  }
  while (count > 0) {
    SysResult sent =
        SendFileRange(socket, fd, &offset, static_cast<size_t>(std::min(count, kSendfileStep)));
    if (!sent.ok()) {
      if (sent.error == EINVAL || sent.error == ENOSYS) {  // a file sendfile cannot read
        return SendThroughArea(socket, fd, offset, count, area, slot, connection, read_error);
      }
      if (sent.error == EIO) {
        read_error = EIO;
        return -1;
      }
      throw SendFailure{};
    }
    if (sent.value == 0) {
      return -1;  // the file ended before its announced length
    }
    count -= sent.value;
    slot.bytes_sent.fetch_add(static_cast<uint64_t>(sent.value), std::memory_order_relaxed);
  }
  return 0;
}

}  // namespace vellod
