#pragma once

#include "engine/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct HandlerSlot;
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
// Sends all `length` bytes, blocking until they are out, within the server-wide bandwidth budget.
// Appends a dump to the debug file when the debug level asks for it. Counts one reply and the bytes
// in `slot` when given. Returns the result of the last socket send. Throws SendFailure on a socket
// error.
int SendData(int socket, const char* data, int length, HandlerSlot* slot,
             ClientConnection* connection);

// TakeBandwidth()
//
// min(wanted, budget), taken from this second's budget in one atomic step.
int TakeBandwidth(int wanted);

// SendChunk()
//
// One chunk of the chunked transfer coding: "%x\r\n", the bytes, "\r\n". Returns 0.
int SendChunk(int socket, const char* data, int length, HandlerSlot* slot,
              ClientConnection* connection);

// SendChunkedHeader()
//
// The header of a reply whose body follows in parts (no Date, no Content-Length). Returns 0.
int SendChunkedHeader(HttpRequest& request, HandlerSlot* slot, ClientConnection* connection);

// SendReplyParts()
//
// Sends the request's reply parts, chunked for HTTP/1.1 and raw for HTTP/1.0, after the header
// when `with_header`. Returns the result of the last send.
int SendReplyParts(HandlerSlot* slot, HttpRequest& request, int socket,
                   ClientConnection* connection, bool with_header);

}  // namespace vellod
