#pragma once

// The replies of static delivery, shared by the files that build them.

#include <cstddef>
#include <memory>
#include <span>

#include "config/server_config.h"
#include "http/http_request.h"  // a C record: ::HttpRequest
#include "platform/unique_fd.h"
#include "response/byte_ranges.h"
#include "response/file_cache.h"
#include "response/serve_file.h"

namespace vellod {

struct HandlerContext;
struct ClientConnection;

// The line that replaces "Connection: Keep-Alive\r\n", at the same length, in the header copy sent
// to a client that does not keep its connection.
inline constexpr std::string_view kCloseLine = "Connection: close     \r\n";
static_assert(kCloseLine.size() == kKeepAliveLine.size());

// Room for the escaped texts that replies repeat (the path of a 404, the link of a 302).
inline constexpr size_t kReplyTextSize = 2048;

// ServeContext
//
// One static reply under way: where it goes, the area it is built in, and what it records in the
// request for the access log.
struct ServeContext {
  ServeContext(HttpRequest& request, int socket, std::span<char> area, HandlerContext& slot,
               ClientConnection& connection)
      : request(request), socket(socket), area(area), slot(slot), connection(connection) {}

  HttpRequest& request;
  int socket;
  std::span<char> area;  // the reply area: the receive buffer behind the request
  HandlerContext& slot;
  ClientConnection& connection;
  int last_result = 0;
  // Left unset (hence the constructor: an aggregate's braces would zero it): zeroing 2 KiB would
  // cost every request more than the rest of its reply, and each use writes its own terminator.
  char text[kReplyTextSize];

  // Status() sends the table's reply for `status` with `message` and records it; returns 0.
  int Status(int status, const char* message);
  // EscapedUri() is the request's path, HTML-escaped, in `text`.
  const char* EscapedUri();
  // RedirectToDirectory() answers 302 to the path with a final "/" (and the query).
  int RedirectToDirectory();
  // NotModified() answers 304 with the entity tag.
  int NotModified(const CachedReply& reply);
  // Header() sends the reply header alone (HEAD).
  int Header(const CachedReply& reply);
  // Whole() sends a small file's whole reply; what the socket cannot take at once waits without a
  // copy, the reply kept alive by the queue.
  int Whole(const std::shared_ptr<const CachedReply>& reply);
  // Big() sends a big file's header and streams the open file `fd`; what the socket cannot take
  // at once goes on from the handler's loop, with the file moved into the connection's output.
  int Big(const CachedReply& reply, UniqueFd& fd, DirControl* control);
  // SmallRange() / BigRange() answer 206 with the bytes of `range`.
  int SmallRange(const CachedReply& reply, const ByteRange& range);
  int BigRange(const CachedReply& reply, UniqueFd& fd, const ByteRange& range);
  // MultiRange() answers 206 with the ranges of `set` as multipart/byteranges, from the cached
  // reply of a small file (`fd` null) or from the open file `fd`.
  int MultiRange(const std::shared_ptr<const CachedReply>& reply, UniqueFd* fd,
                 const RangeSet& set);
  // Unsatisfiable() answers 416 with the file's length.
  int Unsatisfiable(const CachedReply& reply);

  // Record() notes the status and the bytes sent for the access log.
  void Record(int status, int64_t bytes);
  // CopyHeader() copies the reply header into the area with the request's date, saying
  // "Connection: close" to a client that does not keep its connection; returns its length.
  size_t CopyHeader(const CachedReply& reply);
};

// SendListing()
//
// Answers a directory request with the directory's index page.
int SendListing(ServeContext& serve, const VirtualHost& host, const char* path, size_t root_length);

// DeleteFile()
//
// The DELETE of an existing file whose cache entry is `entry`.
int DeleteFile(ServeContext& serve, FileCache& cache, CacheEntry& entry, size_t root_length,
               DirControl* control);

}  // namespace vellod
