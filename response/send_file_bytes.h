#pragma once

#include <cstdint>
#include <span>

namespace vellod {

struct HandlerSlot;
struct ClientConnection;

// SendFileBytes()
//
// Sends `count` bytes of the open file `fd` from `offset` on the socket: straight from the file
// (sendfile) when neither a bandwidth limit nor a full debug dump needs the bytes, otherwise read
// through `area` in pieces of at most 64000 bytes and sent with SendData(), counted as part of the
// reply already begun (the slot's reply count does not grow). Returns 0 when every byte left;
// -1 with `read_error` set when the file ended early or failed (errno, or 0 for an early end).
// A failed send throws SendFailure.
int SendFileBytes(int socket, int fd, int64_t offset, int64_t count, std::span<char> area,
                  HandlerSlot& slot, ClientConnection& connection, int& read_error);

}  // namespace vellod
