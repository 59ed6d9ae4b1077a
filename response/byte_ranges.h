#pragma once

#include <cstdint>
#include <string_view>

namespace vellod {

// The most ranges one request may ask for; a Range header with more is ignored (the whole file
// is sent), so that a request cannot multiply its reply.
inline constexpr int kMaxRanges = 16;

// ByteRange
//
// Bytes of a file, first and last inclusive. Left as it is made (a RangeSet of them costs a
// request nothing until a Range header fills it).
struct ByteRange {
  int64_t first;
  int64_t last;
};

// RangeAnswer
enum class RangeAnswer : uint8_t {
  kWhole,          // no Range the server honours: the whole file (200)
  kPartial,        // 206 with `ranges`
  kUnsatisfiable,  // 416: no range lies within the file
};

// RangeSet
//
// The satisfiable ranges of a Range header, in file order, overlapping and adjacent ones merged.
struct RangeSet {
  ByteRange ranges[kMaxRanges];
  int count = 0;
};

// ParseRanges()
//
// Reads a Range value ("bytes=" and a comma-separated list of first-last, first- and -suffix) for
// a file of `file_size` bytes. Numbers are digits only: a sign, letters, a missing number or a
// first position after its last make the header invalid, and an invalid header, another unit or
// more than kMaxRanges ranges give kWhole. A last position beyond the end ends at the last byte; a
// suffix longer than the file means the whole file. kUnsatisfiable when no range starts within
// the file (every range of an empty file).
RangeAnswer ParseRanges(std::string_view value, int64_t file_size, RangeSet& set);

}  // namespace vellod
