/*
 * Turns the panel's raw counters into the status dialog's texts: five counts grouped in thousands
 * and the run time as a time of day. Both the grouping and the run-time format are also used on
 * their own.
 */
#include "panel/counter_texts.h"

#include <cstdio>

#include "panel/panel_texts.h"

namespace vellod {
namespace {

constexpr int64_t kSecondsPerDay = 24 * 60 * 60;

template <typename Number>
std::string Grouped(Number value) {
  return GroupThousands(std::to_string(value));
}

}  // namespace

std::string GroupThousands(std::string_view digits) {
  std::string out;
  if (!digits.empty() && digits.front() == '-') {
    // A sign counted as a digit would stand alone before a comma ("-,123,456").
    out.push_back('-');
    digits.remove_prefix(1);
  }
  // Size of the leftmost group: for 1234567, 7 % 3 = 1, so "1" stands alone and commas go before
  // digits 1 and 4, giving "1,234,567"; a length that divides by three gives a full group.
  size_t first = digits.size() % 3 == 0 ? 3 : digits.size() % 3;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i >= first && (i - first) % 3 == 0) {
      out.push_back(',');
    }
    out.push_back(digits[i]);
  }
  return out;
}

std::string FormatRunTime(int64_t seconds) {
  // A negative time shows as zero.
  int64_t of_day = seconds > 0 ? seconds % kSecondsPerDay : 0;
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", static_cast<int>(of_day / 3600),
                static_cast<int>(of_day / 60 % 60), static_cast<int>(of_day % 60));
  return text;
}

CounterTexts MakeCounterTexts(const PanelCounters& counters) {
  return {FormatRunTime(counters.run_seconds),  Grouped(counters.connections),
          Grouped(counters.active_connections), Grouped(counters.requests),
          Grouped(counters.bytes_received),     Grouped(counters.bytes_sent)};
}

CounterTexts InitialCounterTexts() {
  return {kZeroRunTime, kZeroCount, kZeroCount, kZeroCount, kZeroCount, kZeroCount};
}

}  // namespace vellod
