/*
 * Decodes HTTP chunked transfer coding in place, one byte at a time, with a state machine whose
 * state lives in ChunkDecoder so that a body can arrive in several pieces. DecodeChunks consumes
 * size lines, extensions, line ends and trailers, and moves only the data bytes down from read_at
 * to write_at in the same buffer. It returns when the bytes run out or the state becomes kDone,
 * kFailed or kTooLarge; the caller resumes with the same decoder and offsets once more bytes
 * arrive. A line may end in CR LF or a bare LF, and after_cr carries a pending CR across calls.
 */
#include "http/chunked_body.h"

#include <algorithm>
#include <cstring>

namespace vellod {
namespace {

// Returns -1 for anything that is not a hex digit, which the size state takes as the end of the
// digits.
int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

using State = ChunkDecoder::State;

// A line end: a CR must be followed by its LF; a bare LF ends the line too. Returns true when the
// line ended with `c`; sets kFailed for a CR followed by anything else.
bool EndsLine(ChunkDecoder& d, char c) {
  if (d.after_cr) {
    d.after_cr = false;
    if (c != '\n') {
      d.state = State::kFailed;
    }
    return c == '\n';
  }
  if (c == '\r') {
    d.after_cr = true;
    return false;
  }
  return c == '\n';
}

}  // namespace

void DecodeChunks(ChunkDecoder& d, std::span<char> bytes, size_t& read_at, size_t& write_at,
                  int64_t max_body) {
  while (read_at < bytes.size() && d.state != State::kDone && d.state != State::kFailed &&
         d.state != State::kTooLarge) {
    if (d.state == State::kData) {
      // Copies as much of the chunk as is here: with 10 bytes left and 4 available, 4 are copied,
      // 6 remain, and the state stays kData for the next call.
      const size_t count = static_cast<size_t>(
          std::min<int64_t>(d.left, static_cast<int64_t>(bytes.size() - read_at)));
      // Uses memmove because the ranges overlap; stripping size lines keeps write_at at or below
      // read_at, provided the caller starts it there.
      if (write_at != read_at) {
        std::memmove(bytes.data() + write_at, bytes.data() + read_at, count);
      }
      read_at += count;
      write_at += count;
      d.left -= static_cast<int64_t>(count);
      if (d.left == 0) {
        d.state = State::kDataEnd;
      }
      continue;
    }
    const char c = bytes[read_at++];
    switch (d.state) {
      case State::kSize: {
        // Every byte of the size line counts toward kMaxChunkLine, including the CR and LF.
        if (++d.line_bytes > kMaxChunkLine) {
          d.state = State::kFailed;
          break;
        }
        // A digit after a CR is not taken as part of the size, so it reaches EndsLine and fails
        // there.
        const int digit = d.after_cr ? -1 : HexValue(c);
        if (digit >= 0) {
          d.has_digits = true;
          d.size = d.size * 16 + digit;
          // Checked after each digit: with max_body 1000, "3e9" gives 3, then 62, then 1001, which
          // becomes kTooLarge at the third digit.
          if (d.size > max_body) {
            d.state = State::kTooLarge;  // also keeps the size far from overflowing
          }
          break;
        }
        if (!d.has_digits) {
          d.state = State::kFailed;
          break;
        }
        if (c == ';' || c == ' ' || c == '\t') {
          d.state = State::kExtension;
          break;
        }
        // A CR or LF after the digits falls through to the line-end handling below.
        [[fallthrough]];
      }
      case State::kExtension: {
        // Counts only when in kExtension, because a byte arriving through the fall-through was
        // already counted in kSize.
        if (d.state == State::kExtension && ++d.line_bytes > kMaxChunkLine) {
          d.state = State::kFailed;
          break;
        }
        if (!EndsLine(d, c)) {
          // In kSize, a byte that is neither a digit, an extension start nor a line end fails; in
          // kExtension, any byte is allowed until the line ends.
          if (d.state != State::kFailed && !d.after_cr && d.state == State::kSize) {
            d.state = State::kFailed;  // neither a digit, an extension nor a line end
          }
          break;
        }
        d.line_bytes = 0;
        d.has_digits = false;
        d.left = d.size;
        d.size = 0;
        // A chunk of size 0 is the last chunk, and the trailer section follows it.
        d.state = d.left > 0 ? State::kData : State::kTrailer;
        break;
      }
      case State::kDataEnd:
        if (EndsLine(d, c)) {
          // The data of a chunk must be followed directly by a line end before the next size line.
          d.state = State::kSize;
        } else if (!d.after_cr) {
          d.state = State::kFailed;
        }
        break;
      case State::kTrailer:
      case State::kTrailerLine:
        if (++d.trailer_bytes > kMaxTrailerBytes) {
          d.state = State::kFailed;
          break;
        }
        if (EndsLine(d, c)) {
          // kTrailer means the decoder is at the start of a line, so an empty line there ends the
          // body; the end of a non-empty trailer line goes back to kTrailer.
          d.state = d.state == State::kTrailer ? State::kDone : State::kTrailer;
        } else if (!d.after_cr && d.state != State::kFailed) {
          d.state = State::kTrailerLine;
        }
        break;
      default:
        break;
    }
  }
}

}  // namespace vellod
