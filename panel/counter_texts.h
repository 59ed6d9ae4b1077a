#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "panel/panel_host.h"

namespace vellod {

// GroupThousands()
//
// The decimal text `digits` (an optional minus sign, then digits) with "," between groups of
// three digits, counted from the right: "1234567" gives "1,234,567". The sign stays in front of
// the first group and never gets a comma of its own.
std::string GroupThousands(std::string_view digits);

// FormatRunTime()
//
// A run time of `seconds` as the time of day it would be after midnight, "%H:%M:%S": it starts
// again at 00:00:00 after each full day. A negative time reads 00:00:00.
std::string FormatRunTime(int64_t seconds);

// CounterTexts
//
// The six texts of the status dialog's counter view.
struct CounterTexts {
  std::string run_time;
  std::string connections;
  std::string active_connections;
  std::string requests;
  std::string bytes_received;
  std::string bytes_sent;

  bool operator==(const CounterTexts&) const = default;
};

// MakeCounterTexts()
//
// The texts of `counters`: the run time formatted, the five numbers grouped in thousands.
CounterTexts MakeCounterTexts(const PanelCounters& counters);

// InitialCounterTexts()
//
// What the dialog shows before the first refresh: "00:00:00" and "0" five times.
CounterTexts InitialCounterTexts();

}  // namespace vellod
