#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vellod {

// A request body in the chunked transfer coding, decoded in place as its bytes arrive: each chunk
// is a size line (hexadecimal, optional extensions), the data and a line end; a chunk of size 0
// ends the body, followed by trailer lines (read and passed over) and an empty line. Line ends
// are CR LF or a bare LF.

// Bounds on what a chunked body may make the server read: a size line (with its extensions) and
// the trailer section beyond these are refused.
inline constexpr int kMaxChunkLine = 1024;
inline constexpr int kMaxTrailerBytes = 8192;
// The largest chunk the server takes: far beyond any file an upload writes as its chunks arrive,
// far from overflowing a size. (A module's body has a bound of its own.)
inline constexpr int64_t kMostChunk = int64_t{1} << 40;

// ChunkDecoder
//
// Where the decoding of one body stands between arrivals.
struct ChunkDecoder {
  enum class State : uint8_t {
    kSize,       // reading the hexadecimal size
    kExtension,  // passing over the rest of the size line
    kData,       // copying `left` data bytes
    kDataEnd,    // the line end behind the data
    kTrailer,    // at the start of a trailer line (an empty one ends the body)
    kTrailerLine,
    kDone,
    kFailed,    // not the chunked coding, or beyond a bound of its lines
    kTooLarge,  // a chunk larger than the body may be
  };
  State state = State::kSize;
  bool has_digits = false;
  bool after_cr = false;  // a CR was read and its LF is due
  int64_t size = 0;       // the size being read
  int64_t left = 0;       // data bytes of the current chunk still to come
  int line_bytes = 0;     // bytes of the current size or trailer line
  int trailer_bytes = 0;  // bytes of the trailer section so far
};

// DecodeChunks()
//
// Decodes `bytes` from `read_at` on: data bytes are moved to `write_at` (never behind `read_at`)
// and both positions advance. Stops at the end of `bytes`, after the body's final empty line
// (state kDone; `read_at` then stands behind it), at a syntax error or a bound of its lines
// (kFailed), or at a chunk larger than `max_body` (kTooLarge).
void DecodeChunks(ChunkDecoder& decoder, std::span<char> bytes, size_t& read_at, size_t& write_at,
                  int64_t max_body);

}  // namespace vellod
