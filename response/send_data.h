#pragma once

#include <memory>
#include <string_view>

#include "http/http_request.h"  // a C record: ::HttpRequest
#include "http/output_queue.h"
#include "platform/unique_fd.h"

namespace vellod {

struct HandlerContext;
struct ClientConnection;

// SendFailure
//
// Thrown by SendData() when the socket fails; carries 2. The dispatcher and the handler thread
// absorb it; nothing else in the server throws on purpose.
struct SendFailure {
  int code = 2;
};

// SendData()
//
// Hands all `length` bytes to the connection's socket without waiting: what the socket takes now
// leaves at once, the rest waits, copied, in the connection's output queue and leaves from the
// handler's loop (DrainOutput()). With a bandwidth limit only this second's budget leaves at once.
// Bytes queued behind earlier output wait behind it. With a debug level above 1 the data is first
// appended to the debug file (level 2: only a reply header, level 3 and more: everything). Counts
// one reply in `slot` when given, and the bytes as they leave. Without a connection (a greeting)
// the bytes must leave at once. Returns `length`. Throws SendFailure when the socket has failed;
// then the rest of the data is dropped.
int SendData(int socket, const char* data, int length, HandlerContext* slot,
             ClientConnection* connection);

// SendHeadAndBody()
//
// SendData() of a reply's header and then its body, in one gather send while the socket takes
// them at once (what it does not take waits, copied). Counts a reply for each, as two SendData()
// calls would. Returns the body's length.
int SendHeadAndBody(std::string_view head, std::string_view body, HandlerContext& slot,
                    ClientConnection& connection);

// SendShared()
//
// SendData() of bytes that `keeper` keeps alive (a cached reply): what waits is not copied.
int SendShared(std::string_view bytes, std::shared_ptr<const void> keeper, HandlerContext& slot,
               ClientConnection& connection);

// SendSharedDated()
//
// SendShared() of `bytes` with `date` in place of the bytes at `date_at` (a cached reply whose
// Date is the request's): the three pieces leave in one gather send, none of them copied while
// the socket takes them at once.
int SendSharedDated(std::string_view bytes, size_t date_at, std::string_view date,
                    std::shared_ptr<const void> keeper, HandlerContext& slot,
                    ClientConnection& connection);

// QueueBorrowed() / QueueFile()
//
// Put a reply's header (valid until FlushOutput()) and the range of an open file (which the queue
// owns from then on) behind the connection's output, so that they leave together in full
// segments. Nothing is sent before FlushOutput(). A debug level above 1 dumps the header as
// SendData() does; QueueBorrowed() counts one reply.
void QueueBorrowed(std::string_view bytes, HandlerContext& slot, ClientConnection& connection);
void QueueFile(UniqueFd file, int64_t offset, int64_t count, ClientConnection& connection);

// FlushOutput()
//
// DrainOutput() once, then copies what is still borrowed. Returns 0; -1 with `read_error` set
// (errno, or 0 for an early end) when a queued file ended before its announced length or failed
// (then the queue is emptied and the connection must close). Throws SendFailure when the socket
// has failed.
int FlushOutput(HandlerContext& slot, ClientConnection& connection, int& read_error);

// DrainOutput()
//
// Sends what the connection's socket takes now of its queued output, within the bandwidth budget
// and a share per turn, and counts the bytes in `slot`. Dumps file bytes at a debug level above 2.
DrainStep DrainOutput(HandlerContext& slot, ClientConnection& connection, int& error);

// SendContinue()
//
// The interim reply "100 Continue" to a client that waits for it before it sends its body; it
// leaves before any later reply of the connection. A failed send throws SendFailure.
void SendContinue(int socket, ClientConnection& connection);

// SendChunk()
//
// One chunk of the chunked transfer coding: "%x\r\n", the bytes, "\r\n" (a short chunk leaves in
// one SendData() call, a long one in three). Returns 0; a failed send throws SendFailure.
int SendChunk(int socket, const char* data, int length, HandlerContext* slot,
              ClientConnection* connection);

// SendChunkedHeader()
//
// Sends, on the request's socket, the header of a reply whose body follows in parts: 200, the
// request's Date (when it has one), Server, Content-Type text/html, Connection Keep-Alive when
// kept, and for HTTP/1.1 Transfer-Encoding chunked; no Content-Length. For an HTTP/1.0 request only the closed connection ends such
// a body, so keep_alive is cleared. Returns 0; a failed send throws SendFailure.
int SendChunkedHeader(HttpRequest& request, HandlerContext* slot, ClientConnection* connection);

// SendReplyParts()
//
// Sends the request's `part_count` reply parts, after SendChunkedHeader() when `with_header`: for
// HTTP/1.1 one chunk per non-empty part and the last chunk "0\r\n\r\n", for HTTP/1.0 the raw parts
// and "\r\n\r\n". The parts stay with their producer. Returns the result of the last send; a
// failed send throws SendFailure.
int SendReplyParts(HandlerContext* slot, HttpRequest& request, int socket,
                   ClientConnection* connection, bool with_header);

}  // namespace vellod
