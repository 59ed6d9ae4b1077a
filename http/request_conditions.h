#pragma once

#include <cstddef>
#include <cstdint>

#include "http/chunked_body.h"

namespace vellod {

// RequestConditions
//
// The precondition headers a request carries beside its record (If-Match, If-Unmodified-Since,
// If-Range): zero-terminated texts in the same bytes as the record's texts, null when absent.
struct RequestConditions {
  const char* if_match = nullptr;
  const char* if_unmodified_since = nullptr;
  const char* if_range = nullptr;
  // The client waits for "100 Continue" before it sends the body, none of which was read yet: the
  // body's reader sends it once the request is found acceptable.
  bool continue_due = false;
  // A chunked body that goes on on the socket (beyond the request area, or not read at all for a
  // client that waits for "100 Continue"): where its decoding stands. Its reader decodes the rest
  // from the socket. Null for any other body.
  const ChunkDecoder* chunked_rest = nullptr;
  // While the body waits on the socket unread (continue_due, chunked_rest) the request's
  // keep_alive says close, so that a reply that leaves the body there closes the connection and
  // says so. This is what the client asked for: -1 when keep_alive was left as it was, else 0 or
  // 1, which a reader of the whole body gives back to the request.
  int8_t keep_after_body = -1;

  // Rebased() is the same texts in a copy of the bytes: `from` is where they lay, `to` where the
  // copy lies. `chunked_rest` stays where it was: a copy keeps the decoder itself.
  RequestConditions Rebased(const char* from, char* to) const {
    auto move = [&](const char* text) -> const char* {
      return text != nullptr ? to + (text - from) : nullptr;
    };
    return {move(if_match), move(if_unmodified_since), move(if_range), continue_due, chunked_rest,
            keep_after_body};
  }
};

}  // namespace vellod
