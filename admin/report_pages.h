#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_context.h"
#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct HandlerContext;
struct ClientConnection;
class AdminPage;

// The value kinds of a statistics column.
inline constexpr int kColumn32 = 1;  // a 32-bit integer in decimal
inline constexpr int kColumn64 = 8;  // a 64-bit integer in decimal

// The column heads of both statistics reports.
inline constexpr std::string_view kStatisticsHeads =
    "HandlerId,NoOfConn,MsgRecv,MsgSent,BytesRecv,BytesSent";

// FormatStatisticsRow()
//
// Appends one row to `out`: each value by its column's kind (`kinds`, one per value), each
// followed by kFieldEnd, the last one by kRowEnd instead.
void FormatStatisticsRow(std::span<const int> kinds, std::span<const uint64_t> values,
                         std::string& out);

// SumHandlerCounters()
//
// The totals over `handlers`.
HandlerCounters SumHandlerCounters(const std::vector<HandlerCounters>& handlers);

// RunReportPage()
//
// Answers the request when `word` (p1) is a report word, compared without regard to case:
// "neti" (a row per handler: its number from 1, connections, requests, replies, bytes received and
// sent), "nets" (one row: the number of handlers and the sums), "logstat" (the log analysis of the
// host `host_name`, none for the main server; option and dates from p2 to p5) or "dir" (the rows
// of the directory p2, which must lie below a document root of the main configuration or of one
// of its virtual hosts). The page sets the script strings `hdrstr` and `datastr` and loads
// `page_name` into a frame, or shows `datastr` as a message when `hdrstr` is empty; it refreshes
// itself every 10 seconds when p2 begins with "Y". Returns 0 when `word` is no report word, else
// the status of the reply (AdminPage::Finish()), or 403 for a directory outside the document
// roots.
int RunReportPage(std::string_view page_name, std::string_view word, HttpRequest& request,
                  std::string_view host_name, HandlerContext* slot, ClientConnection* connection);

}  // namespace vellod
