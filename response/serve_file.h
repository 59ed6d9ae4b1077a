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
// exclude PUT; with 409 when the path names a directory (`directory_request`: it ended with "/");
// with 412 when the request's preconditions (If-Match, If-Unmodified-Since, If-None-Match) fail
// for the file as it stands. Answers 201 when the file did not exist, 200 when it was replaced.
// Returns 0, or -1 when the body could not be read in full (the connection must close).
int WriteUpload(HttpRequest& request, size_t root_length, bool directory_request, int socket,
                char* reply_area, int reply_room, HandlerContext& slot,
                ClientConnection& connection, DirControl* control);

}  // namespace vellod
