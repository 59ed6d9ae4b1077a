/*
 * Turns an access-log analysis into the script strings of the log analysis page. WriteLogReport
 * takes the main configuration, finds the host's log location with FindReportLog, reads the
 * option, dates and top count from parameters 2 to 5, runs AnalyseLog and hands the result to
 * FormatLogReport. A failed lookup or analysis leaves its error message as the only text written.
 */
#include "admin/log_report.h"

#include <stdexcept>

#include "admin/admin_commands.h"
#include "admin/admin_context.h"
#include "admin/admin_page.h"
#include "admin/script_text.h"
#include "base/text.h"
#include "config/server_config.h"
#include "http/listen_table.h"
#include "logging/log_analysis.h"
#include "logging/log_file.h"

namespace vellod {
namespace {

// Closes the string before it and declares `datastr`, so both halves of a report travel in one
// appended text.
constexpr std::string_view kDataStart = "\" ;var datastr = \"";
// The trailing comma is part of the text the page receives, as the weekday test expects.
constexpr std::string_view kWeekdayLabels = "Mon,Tue,Wed,Thu,Fri,Sat,Sun,";

// A top-list value: "/" for every backslash, "%" and "," percent-encoded, escaped for a script.
void AppendTopValue(std::string& out, std::string_view value) {
  // Example from the tests: "Mozilla<script>,1%" becomes "Mozilla<script>%2C1%25" here, before the
  // script escaping.
  std::string plain;
  plain.reserve(value.size());
  for (char c : value) {
    if (c == '\\') {
      plain.push_back('/');
    } else if (c == '%') {
      plain.append("%25");
    } else if (c == ',') {
      plain.append("%2C");
    } else {
      plain.push_back(c);
    }
  }
  AppendScriptText(out, plain);
}

// Inclusive on both ends, with no trailing comma: (1, 24) gives "1,2,...,24", and first > last
// appends nothing.
void AppendNumbers(std::string& out, int first, int last) {
  for (int i = first; i <= last; ++i) {
    out.append(std::to_string(i));
    if (i < last) {
      out.push_back(',');
    }
  }
}

int NumberParam(const HttpRequest& request, int index) {
  // Starts at 0, which stays the result when LeadingNumber stores nothing; the long is then
  // narrowed to int.
  long value = 0;
  LeadingNumber(ParamValue(request, index), value);
  return static_cast<int>(value);
}

}  // namespace

bool FindReportLog(const ServerConfig& main, std::string_view host_name, LogLocation& location,
                   std::string& error) {
  // An empty name selects the main configuration itself, read through its HostConfig part.
  const HostConfig* host = &main;
  if (!host_name.empty()) {
    host = nullptr;
    for (const auto& candidate : main.hosts) {
      if (EqualsNoCase(candidate->name, host_name)) {
        host = candidate.get();
        break;
      }
    }
    if (host == nullptr) {
      error = "Invalid server specified for host";
      return false;
    }
  }
  if (host->access_log == nullptr) {
    error = "No Access Log file specified for the server";
    return false;
  }
  location = LocationOf(*host->access_log);
  return true;
}

void FormatLogReport(const LogReport& report, std::string& out) {
  const int option = report.option;
  // Options 0 to 5 are charts. option % 3 picks the labels: 1 or 4 give weekdays, 0 or 3 give days
  // 1 to 31, and 2 or 5 give hours 1 to 24. The counters are written whatever their number.
  if (option >= 0 && option <= 5) {
    if (option % 3 == 1) {
      out.append(kWeekdayLabels);
    } else {
      AppendNumbers(out, 1, option % 3 == 0 ? 31 : 24);
    }
    out.append(kDataStart);
    for (size_t i = 0; i < report.counters.size(); ++i) {
      out.append(std::to_string(report.counters[i]));
      if (i + 1 < report.counters.size()) {
        out.push_back(',');
      }
    }
  } else if (report.top.empty()) {
    out.append(kDataStart);
    out.append("No Log Data Found");
  } else {
    // Values come first and counts second, in the same index order, so the nth value pairs with
    // the nth count.
    for (size_t i = 0; i < report.top.size(); ++i) {
      AppendTopValue(out, report.top[i].value);
      if (i + 1 < report.top.size()) {
        out.push_back(',');
      }
    }
    out.append(kDataStart);
    for (size_t i = 0; i < report.top.size(); ++i) {
      out.append(std::to_string(report.top[i].count));
      if (i + 1 < report.top.size()) {
        out.push_back(',');
      }
    }
  }
  // Dates follow either branch; "nweeks" is added only for a positive week count.
  if (report.has_dates) {
    out.append("\" ;var sdtstr = \"");
    AppendScriptText(out, report.start_text);
    out.append("\" ;var edtstr = \"");
    AppendScriptText(out, report.end_text);
    if (report.weeks > 0) {
      out.append("\" ;var nweeks = \"");
      out.append(std::to_string(report.weeks));
    }
  }
}

void WriteLogReport(AdminPage& page, const HttpRequest& request, std::string_view host_name) {
  // The shared_ptr keeps this configuration alive for the whole analysis.
  std::shared_ptr<const ServerConfig> main = MainConfig();
  if (main == nullptr) {
    throw std::runtime_error("no configuration loaded");
  }
  std::string error;
  std::string text;
  // The analysis needs only where the log's files are, not the log the writer owns.
  LogLocation log;
  if (FindReportLog(*main, host_name, log, error)) {
    LogQuery query;
    query.option = NumberParam(request, 2);
    query.start = ParamValue(request, 3);
    query.end = ParamValue(request, 4);
    query.top_count = NumberParam(request, 5);
    LogReport report;
    if (AnalyseLog(log, query, report, error) == 0) {
      FormatLogReport(report, text);
      page.Append(text);
      return;
    }
  }
  // `hdrstr` is left empty here, which makes the page's tail show `datastr` as a message.
  page.Append("\"; datastr = \"");
  page.AppendScript(error);
}

}  // namespace vellod
