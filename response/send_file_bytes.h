#pragma once

#include <cstdint>
#include <span>

#include "platform/unique_fd.h"

namespace vellod {

struct HandlerContext;
struct ClientConnection;
struct OutgoingFile;

// SendFileBytes()
//
// Sends `count` bytes of the open file `fd` from `offset` on the socket: straight from the file
// (sendfile) when neither a bandwidth limit nor a full debug dump needs the bytes, otherwise read
// through `area` in pieces of at most 64000 bytes and sent with SendData(), counted as part of the
// reply already begun (the slot's reply count does not grow). Returns 0 when every byte left;
// -1 with `read_error` set when the file ended early or failed (errno, or 0 for an early end).
// A failed send throws SendFailure.
int SendFileBytes(int socket, int fd, int64_t offset, int64_t count, std::span<char> area,
                  HandlerContext& slot, ClientConnection& connection, int& read_error);

// SendFileBytesLater()
//
// Like SendFileBytes(), but a socket without room does not hold the handler: what the socket does
// not take at once is left in connection.outgoing, with the file (moved out of `fd`), for
// ContinueFileReply(), and the socket stays non-blocking until the last byte. Bytes that must pass
// through `area` (a bandwidth limit, a full debug dump, a file sendfile cannot read) leave at once
// as SendFileBytes() sends them.
int SendFileBytesLater(int socket, UniqueFd& fd, int64_t offset, int64_t count,
                       std::span<char> area, HandlerContext& slot, ClientConnection& connection,
                       int& read_error);

// ContinueFileReply()
//
// Sends what the socket takes now of the reply under way, at most a few MiB so that the handler's
// other connections get their turn. kDone once the last byte left (the socket waits in its sends
// again); kFileFailed with `read_error` set when the file ended early or failed. After a failure
// the reply stays as it was, for the message that names its file; the connection is to close.
enum class FileReplyStep { kDone, kMore, kSendFailed, kFileFailed };
FileReplyStep ContinueFileReply(int socket, OutgoingFile& outgoing, HandlerContext& slot,
                                int& read_error);

}  // namespace vellod
