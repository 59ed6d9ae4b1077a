#pragma once

#include <string>
#include <string_view>

#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

class AdminPage;
struct LogReport;
struct ServerConfig;
struct LogLocation;

// FindReportLog()
//
// Copies the location of the access log of the host named `host_name` in `main` (none: the main
// record itself; names compared without regard to case) into `location` and returns true; returns
// false with `error` set to "Invalid server specified for host" when no virtual host has that
// name, or "No Access Log file specified for the server" when the host has no access log.
bool FindReportLog(const ServerConfig& main, std::string_view host_name, LogLocation& location,
                   std::string& error);

// FormatLogReport()
//
// Appends the script strings of `report` to `out`, as the log analysis page reads them (the text
// continues `hdrstr`): for a chart the labels (1 to 31; "Mon," to "Sun,"; 1 to 24), then
// "\" ;var datastr = \"" and the counters, comma-separated; for a top list the values
// (backslashes written as "/", "%" and "," as %25 and %2C so that values never split the list)
// then the counts, or "No Log Data Found" in place of both; then, when the report has its dates,
// "sdtstr" and "edtstr", and "nweeks" when known. Every value is escaped for a script string.
void FormatLogReport(const LogReport& report, std::string& out);

// WriteLogReport()
//
// Runs the analysis the request asks for (p2 the option, p3 and p4 the dates, p5 the entries of a
// top list) over the access log of `host_name` in the service's configuration, and appends its
// strings to `page`; a failure appends "\"; datastr = \"" and the message instead, which leaves
// `hdrstr` empty. Throws std::runtime_error when no configuration is loaded.
void WriteLogReport(AdminPage& page, const HttpRequest& request, std::string_view host_name);

}  // namespace vellod
