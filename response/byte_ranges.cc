/*
 * Turns a Range header value into the sorted, merged byte ranges of a file. ParseRanges splits the
 * list at commas and hands each trimmed spec to ReadSpec, which reads its numbers with ReadNumber.
 * Satisfiable specs are collected and unsatisfiable ones are dropped. Any invalid spec abandons
 * the whole header. The kept ranges are then sorted by start and merged.
 */
#include "response/byte_ranges.h"

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "http/request_head.h"

namespace vellod {
namespace {

constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();

// Digits only; a number beyond int64_t reads as kHuge. False for no digits or any other byte.
bool ReadNumber(std::string_view text, int64_t& number) {
  if (text.empty()) {
    return false;
  }
  number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return false;
    }
    const int digit = c - '0';
    // Saturates instead of overflowing. "99999999999999999999" reads as kHuge, so a start that
    // large lies past any file, and an end that large is clamped to the last byte.
    number = number > (kHuge - digit) / 10 ? kHuge : number * 10 + digit;
  }
  return true;
}

// One range-spec; false when it is not valid syntax. `satisfiable` tells whether it lies (in
// part) within the file, `range` is then its part within the file.
bool ReadSpec(std::string_view spec, int64_t file_size, ByteRange& range, bool& satisfiable) {
  const size_t dash = spec.find('-');
  if (dash == std::string_view::npos) {
    return false;
  }
  const std::string_view first_text = spec.substr(0, dash);
  const std::string_view last_text = spec.substr(dash + 1);
  if (first_text.empty()) {
    int64_t suffix = 0;
    if (!ReadNumber(last_text, suffix)) {
      return false;
    }
    // A suffix of "-500" on 1000 bytes gives 500-999. "-0", or any suffix on an empty file, is
    // valid syntax but unsatisfiable.
    satisfiable = suffix > 0 && file_size > 0;
    range.first = suffix >= file_size ? 0 : file_size - suffix;
    range.last = file_size - 1;
    return true;
  }
  int64_t first = 0;
  // For "first-" the end stays kHuge until it is clamped. The first > last test runs before the
  // clamp, so "500-100" is invalid while "990-5000" becomes 990-999.
  int64_t last = kHuge;
  if (!ReadNumber(first_text, first) || (!last_text.empty() && !ReadNumber(last_text, last)) ||
      first > last) {
    return false;
  }
  // A start past the end is still valid syntax. "2000-3000,0-0" on 1000 bytes keeps only 0-0.
  satisfiable = first < file_size;
  range.first = first;
  range.last = std::min(last, file_size - 1);
  return true;
}

}  // namespace

RangeAnswer ParseRanges(std::string_view value, int64_t file_size, RangeSet& set) {
  // Cleared first, so every early return leaves no ranges behind.
  set.count = 0;
  const size_t equals = value.find('=');
  if (equals == std::string_view::npos ||
      !EqualsNoCase(TrimWhiteSpace(value.substr(0, equals)), "bytes")) {
    return RangeAnswer::kWhole;
  }
  std::string_view list = value.substr(equals + 1);
  int specs = 0;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view spec = TrimWhiteSpace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    // Empty elements, as in "0-1,,5-6", are skipped and not counted. For "bytes=" no spec is
    // counted at all, which gives kWhole.
    if (spec.empty()) {
      continue;
    }
    // Unsatisfiable specs count as well. This keeps set.count at or below kMaxRanges, the size of
    // the array written below.
    if (++specs > kMaxRanges) {
      return RangeAnswer::kWhole;
    }
    ByteRange range{};
    bool satisfiable = false;
    if (!ReadSpec(spec, file_size, range, satisfiable)) {
      return RangeAnswer::kWhole;
    }
    if (satisfiable) {
      set.ranges[set.count++] = range;
    }
  }
  if (specs == 0) {
    return RangeAnswer::kWhole;
  }
  if (set.count == 0) {
    return RangeAnswer::kUnsatisfiable;
  }
  // In file order, and ranges that overlap or touch become one.
  std::sort(set.ranges, set.ranges + set.count,
            [](const ByteRange& a, const ByteRange& b) { return a.first < b.first; });
  int merged = 0;
  for (int i = 1; i < set.count; ++i) {
    ByteRange& last = set.ranges[merged];
    // Touching ranges merge too: 0-5, 3-9 and 10-12 become 0-12. last.last is at most file_size -
    // 1, so adding 1 cannot overflow.
    if (set.ranges[i].first <= last.last + 1) {
      last.last = std::max(last.last, set.ranges[i].last);
    } else {
      set.ranges[++merged] = set.ranges[i];
    }
  }
  set.count = merged + 1;
  return RangeAnswer::kPartial;
}

}  // namespace vellod
