#pragma once

#include "http/http_request.h"  // a C record: ::HttpRequest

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
// Sends all `length` bytes, blocking until they are out. With a bandwidth limit the bytes leave in
// windows of what the context's bandwidth budget grants; a sender that finds the budget spent
// waits a second and tries again. With a debug level above 1 the data is first appended to the
// debug file (level 2: only a reply header, level 3 and more: everything). Counts one reply and the
// bytes in `slot` when given. Returns the byte count of the last socket send. Throws SendFailure on
// a socket error; then nothing is counted and the rest of the data is dropped.
int SendData(int socket, const char* data, int length, HandlerContext* slot,
             ClientConnection* connection);

// SendChunk()
//
// One chunk of the chunked transfer coding: "%x\r\n", the bytes, "\r\n" (a short chunk leaves in
// one SendData() call, a long one in three). Returns 0; a failed send throws SendFailure.
int SendChunk(int socket, const char* data, int length, HandlerContext* slot,
              ClientConnection* connection);

// SendChunkedHeader()
//
// Sends, on the request's socket, the header of a reply whose body follows in parts: 200, Server,
// Content-Type text/html, Connection Keep-Alive when kept, and for HTTP/1.1 Transfer-Encoding
// chunked; no Date, no Content-Length. For an HTTP/1.0 request only the closed connection ends such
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
