#pragma once

#include <cstddef>
#include <memory>

#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

// The size of a request's mapped file path buffer (HttpRequest::file_path).
inline constexpr size_t kRequestFilePathSize = 512;
// Room for a request's normalised path when it lies outside the receive buffer.
inline constexpr size_t kRequestPathSize = 1024;

// RequestCopy
//
// A request record and the bytes its texts point into, owned together, so that the request can
// outlive the receive buffer it was parsed in (a request that waits for the rest of its body).
struct RequestCopy {
  HttpRequest request{};
  std::unique_ptr<char[]> bytes;
  char file_path[kRequestFilePathSize] = {};
  char path[kRequestPathSize] = {};
};

// CopyRequest()
//
// Copies `from` and the `length` bytes at `buffer` that its texts point into (the receive buffer
// from the request line on) into `to`, pointing every text of the copy at the copied bytes; the
// mapped file path and a normalised path kept outside the buffer (with the texts that point into
// it) are copied into the copy's own buffers. Texts that point elsewhere (the
// configuration, the connection) are kept; texts in the reply area (parameters, reply parts) are
// dropped, as they belong to the reply being built. The copy's bytes have room for `room_behind`
// more bytes behind the copied ones (zero-filled, as is the byte behind them all).
void CopyRequest(const HttpRequest& from, const char* buffer, size_t length, RequestCopy& to,
                 size_t room_behind = 0);

}  // namespace vellod
