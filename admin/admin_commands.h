#pragma once

#include <string_view>

#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct HandlerContext;
struct ClientConnection;

// The longest a restart command waits for the service to run again before it answers anyway.
inline constexpr int kRestartWaitSeconds = 60;

// ParamValue() / ParamName()
//
// The value (or name) of the request's parameter `index` (0-based), or "" when it has none.
std::string_view ParamValue(const HttpRequest& request, int index);
std::string_view ParamName(const HttpRequest& request, int index);

// RunAdminCommand()
//
// Answers one administration command of an authenticated administrator, its parameters already
// parsed (by position: p0 the page the reply loads, p1 a report word or a file of the
// installation's "config" directory, p2 the action, p3 the edit list or the virtual host to show,
// p4 the script an edit reply carries; a last parameter named "hostname" names the host of a log
// report). Reports go to RunReportPage(). Actions by the first letter of p2: "s" show the working
// copy or the live file, "c" commit, "r" restore, "restart" (the whole word) restart the service
// and answer once it runs again, anything else edit the working copy ("i" insert or replace,
// every other letter delete). Leaves the reply in the request (AdminPage::Finish()) or sends it,
// and returns the status: 200, the status of a reply sent here, 403 for a p0 that is not a page of
// the site, a p1 that is not a plain file name or a change not sent by the site's own pages
// (CameFromSite()), 400 for an edit value with a line break, 404 when neither the working copy nor
// the file exists. Writes message 1112 when a working copy cannot be made.
int RunAdminCommand(HttpRequest& request, HandlerContext* slot, ClientConnection* connection);

}  // namespace vellod
