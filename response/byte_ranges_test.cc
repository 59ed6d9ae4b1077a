/*
 * Table-driven test of ParseRanges. Each case gives a header value, a file size, the expected
 * answer and, for kPartial only, the expected ranges in order. The cases cover the three spec
 * forms, clamping, values beyond 32 bits, saturation, merging, the range limit, unsatisfiable
 * headers and malformed syntax.
 */
#include "response/byte_ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellod {
namespace {

TEST(ParseRangesTest, Forms) {
  struct Case {
    std::string value;
    int64_t size;
    RangeAnswer answer;
    std::vector<std::pair<int64_t, int64_t>> ranges;  // for kPartial
  };
  // Builds "bytes=0-0,10-10,...,160-160", which is 17 specs, one more than kMaxRanges. None of
  // them overlap and all lie within 1000 bytes, so only the count can make the answer kWhole.
  std::string seventeen = "bytes=0-0";
  for (int i = 1; i < 17; ++i) {
    seventeen += "," + std::to_string(i * 10) + "-" + std::to_string(i * 10);
  }
  const RangeAnswer whole = RangeAnswer::kWhole;
  const RangeAnswer partial = RangeAnswer::kPartial;
  const RangeAnswer none = RangeAnswer::kUnsatisfiable;
  const Case kCases[] = {
      {"bytes=0-99", 1000, partial, {{0, 99}}},
      {"bytes=0-0", 1000, partial, {{0, 0}}},  // the first byte
      {"bytes=900-", 1000, partial, {{900, 999}}},
      {"bytes=-500", 1000, partial, {{500, 999}}},  // the last 500 bytes
      {"bytes=-5000", 1000, partial, {{0, 999}}},
      {"bytes=990-5000", 1000, partial, {{990, 999}}},  // ends at the last byte
      {" Bytes = 1-2", 1000, partial, {{1, 2}}},
      {"bytes=4294967296-4294967299", int64_t{5} << 30, partial, {{4294967296, 4294967299}}},
      {"bytes=0-99999999999999999999999", 1000, partial, {{0, 999}}},
      // Several ranges: in file order, overlapping and touching ones merged.
      {"bytes=0-1,5-6", 1000, partial, {{0, 1}, {5, 6}}},
      {"bytes=50-60, 0-5", 1000, partial, {{0, 5}, {50, 60}}},
      {"bytes=0-5,3-9,10-12", 1000, partial, {{0, 12}}},
      {"bytes=0-0,0-0,0-0", 1000, partial, {{0, 0}}},
      {"bytes=2000-3000,0-0", 1000, partial, {{0, 0}}},
      {seventeen, 1000, whole, {}},  // more ranges than the server serves
      // Nothing within the file.
      {"bytes=1000-", 1000, none, {}},
      {"bytes=99999999999999999999-", 1000, none, {}},
      {"bytes=-0", 1000, none, {}},
      {"bytes=0-9", 0, none, {}},
      // Not a valid Range: the whole file.
      {"bytes=500-100", 1000, whole, {}},
      {"bytes=2--5", 1000, whole, {}},
      {"bytes=-5-", 1000, whole, {}},
      {"bytes=+1-2", 1000, whole, {}},
      {"bytes=1-2x", 1000, whole, {}},
      {"bytes=0-1,x", 1000, whole, {}},
      {"items=0-99", 1000, whole, {}},
      {"bytes=abc", 1000, whole, {}},
      {"bytes=5", 1000, whole, {}},
      {"bytes=", 1000, whole, {}},
      {"", 1000, whole, {}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    // A fresh set per case. ParseRanges resets its count anyway, so nothing from one case carries
    // into the next.
    RangeSet set;
    ASSERT_EQ(ParseRanges(c.value, c.size, set), c.answer);
    // The whole and unsatisfiable cases carry an empty range list, so only the answer is compared
    // for them.
    if (c.answer != partial) {
      continue;
    }
    // ASSERT_EQ here rather than EXPECT_EQ stops the case on a count mismatch, so the loop never
    // indexes past the expected vector.
    ASSERT_EQ(set.count, static_cast<int>(c.ranges.size()));
    for (int i = 0; i < set.count; ++i) {
      EXPECT_EQ(set.ranges[i].first, c.ranges[i].first);
      EXPECT_EQ(set.ranges[i].last, c.ranges[i].second);
    }
  }
}

}  // namespace
}  // namespace vellod
