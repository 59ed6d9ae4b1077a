#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/server_config.h"
#include "http/http_request.h"  // a C record: ::HttpRequest
#include "http/request_copy.h"
#include "response/handler_context.h"

namespace vellod {

struct HandlerContext;
struct ClientConnection;

// The buffer the mapped file system path is built in: a document root, the longest path served
// and a default file name fit; a mapped path that does not is answered 414, never cut.
inline constexpr size_t kFilePathSize = kRequestFilePathSize;
static_assert(kFilePathSize == kDispatchFilePathSize);

// ServeFile()
//
// Answers a request that no module takes: maps `path` (the decoded path, "." and ".." segments
// resolved, starting with "/" or empty) below the host's document root or the alias named by
// `first_segment` into request.file_path (kFilePathSize bytes), serves default files for a
// directory request, redirects a directory named without its final "/", lists directories where
// `control` or the host allows it, and answers GET, POST and HEAD from the slot's file cache with
// a whole, partial (Range) or 304 reply; PUT writes the body to the file, DELETE removes it. Files
// are opened only below their root: neither ".." nor a link leads out of it. Records the status and
// the bytes sent in the request. Returns the last send's result, 0 for replies of
// SendStatusReply(), or -1 when the reply was cut short (the connection must close).
int ServeFile(const VirtualHost& host, char* path, int socket, HttpRequest& request,
              char* reply_area, int reply_room, HandlerContext& slot, ClientConnection& connection,
              DirControl* control, std::string_view first_segment);

// WriteUpload()
//
// The PUT of ServeFile(): writes the request's body, the part in the receive buffer and the rest
// still on the socket, to the file at request.file_path (`root_length` characters of which are its
// root), created or truncated. Refused with 403 unless `control` covers the path and does not
// exclude PUT. Returns 0, or -1 when the body could not be read in full (the connection must
// close).
int WriteUpload(HttpRequest& request, size_t root_length, int socket, char* reply_area,
                int reply_room, HandlerContext& slot, ClientConnection& connection,
                DirControl* control);

// ByteRange
//
// The bytes a Range header asks for, first and last inclusive, within a file.
struct ByteRange {
  int64_t first = 0;
  int64_t last = 0;
};

// ParseRange()
//
// Reads a Range value ("bytes=first-last", "bytes=first-", "bytes=-suffix") for a file of
// `file_size` bytes. False when the full reply is to be sent: another unit, a range that starts
// beyond the end, an empty file, or a range that reads as 0-0. A last position beyond the end ends
// at the last byte; a first position after the last counts from 0.
bool ParseRange(std::string_view value, int64_t file_size, ByteRange& range);

}  // namespace vellod
