#include "admin/admin_commands.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin_context.h"
#include "admin/admin_guard.h"
#include "admin/admin_page.h"
#include "admin/config_edit.h"
#include "admin/config_show.h"
#include "admin/report_pages.h"
#include "admin/script_text.h"
#include "admin/working_copies.h"
#include "base/message_log.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/replace_file.h"
#include "platform/system_error.h"

namespace vellod {
namespace {

constexpr auto kRestartPoll = std::chrono::milliseconds(100);

// The pages whose "show" names the virtual host to list in p3, compared as prefixes of p0.
constexpr std::string_view kFormPages[] = {"hostpara", "alluser", "frmgroup", "diraccess",
                                           "dirctl",   "logGroup", "addexist"};

constexpr std::string_view kPageHead =
    "<html><head>\n<script language=javascript>\n<!-- \n var str = '";
constexpr std::string_view kPageFrames =
    "' \n //--> \n </script>\n</head>\n<frameset cols=100%,* border=0 frameborder=0 "
    "framespacing=0>\n<frame name=main marginheight=0 marginwidth=0 target=_self src=";
constexpr std::string_view kPageTail =
    ">\n<frame name=blank src=/blank.htm  marginheight=0 marginwidth=0>\n</frameset></html>";
constexpr std::string_view kShowFailed =
    " Unknown Exception occured while executing Admin Command";

struct Command {
  char action = 0;  // the first letter of p2 in lower case
  bool restart = false;
  std::string_view page;  // p0
  std::string_view file;  // p1
};

bool IsEditAction(char action) { return action != 's' && action != 'c' && action != 'r'; }

// Backslashes become slashes in the parameters from the fourth on (only the fourth for an edit,
// none for commit and restore), except in values that hold a log format.
void TurnBackslashes(HttpRequest& request, char action) {
  if (action == 'c' || action == 'r') {
    return;
  }
  int last = IsEditAction(action) ? 4 : request.param_count;
  for (int i = 3; i < last && i < request.param_count; ++i) {
    char* value = request.params[i].value;
    if (value == nullptr || ContainsNoCase(value, "logformat")) {
      continue;
    }
    for (char* c = value; *c != '\0'; ++c) {
      if (*c == '\\') {
        *c = '/';
      }
    }
  }
}

// The virtual host whose lines "show" lists: p3 of a form page asked with four parameters.
std::string_view HostToShow(const HttpRequest& request, const Command& command) {
  if (request.param_count != 4 || command.action != 's') {
    return {};
  }
  for (std::string_view form : kFormPages) {
    if (StartsWithNoCase(command.page, form)) {
      std::string_view host = ParamValue(request, 3);
      return EqualsNoCase(host, "defaultserver") ? std::string_view() : host;
    }
  }
  return {};
}

void WritePageHead(AdminPage& page) { page.Append(kPageHead); }

void WritePageTail(AdminPage& page, std::string_view page_name) {
  page.Append(kPageFrames);
  page.Append(page_name);  // IsSitePageName(): nothing in it needs escaping
  page.Append(kPageTail);
}

int AnswerText(HttpRequest& request, HandlerContext* slot, ClientConnection* connection,
               std::string_view page_name, std::string_view text) {
  AdminPage page(request, slot, connection);
  WritePageHead(page);
  page.AppendScript(text);
  WritePageTail(page, page_name);
  return page.Finish();
}

int Show(HttpRequest& request, HandlerContext* slot, ClientConnection* connection,
         const Command& command, std::string_view text) {
  AdminPage page(request, slot, connection);
  WritePageHead(page);
  size_t lines_start = page.Position();
  ShowFilter filter;
  filter.host = HostToShow(request, command);
  filter.host_lines =
      EqualsNoCase(command.page, "/virtualhost") || EqualsNoCase(command.page, "virtualhost.htm");
  try {
    ShowConfigLines(text, filter, page);
  } catch (const std::exception&) {
    // What this step wrote is replaced when it is still here; lines already sent stay sent.
    (void)page.Rewind(lines_start);
    page.Append(kShowFailed);
  }
  WritePageTail(page, command.page);
  return page.Finish();
}

int Edit(HttpRequest& request, HandlerContext* slot, ClientConnection* connection,
         const Command& command, const std::vector<EditEntry>& entries, const std::string& working,
         std::string& text) {
  ApplyEdits(text, entries, command.action == 'i');
  SysResult written = ReplaceFileAtomically(working, text);
  if (!written.ok()) {
    LogMessage(kMsgSystemError, SystemErrorText(written.error));
  }
  AdminPage page(request, slot, connection);
  page.Append("<html><body><script language=javascript>");
  // The script the site's own page sent along (CameFromSite() let only those through).
  page.Append(ParamValue(request, 4));
  page.Append("</script> </body> </html>");
  return page.Finish();
}

// Opens the command's file as the text it works on: the working copy when there is one; for an
// edit, a new working copy made from the live file; otherwise the live file. False when neither
// can be read.
bool ReadCommandFile(const Command& command, const std::string& live, const std::string& working,
                     std::string& text) {
  if (ReadWholeFile(working, text).ok()) {
    return true;
  }
  if (IsEditAction(command.action)) {
    if (!ReadWholeFile(live, text).ok()) {
      return false;
    }
    SysResult made = ReplaceFileAtomically(working, text);
    if (!made.ok()) {
      LogMessage(kMsgSystemError, SystemErrorText(made.error));
      return false;
    }
    return true;
  }
  return ReadWholeFile(live, text).ok();
}

// Asks for a restart and waits, checking every 100 ms, until the service runs again.
void RestartService() {
  const AdminContext& context = TheAdminContext();
  if (!context.request_restart) {
    return;
  }
  context.request_restart();
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kRestartWaitSeconds);
  while (context.restart_pending && context.restart_pending() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kRestartPoll);
  }
}

}  // namespace

std::string_view ParamValue(const HttpRequest& request, int index) {
  if (index < 0 || index >= request.param_count || request.params == nullptr ||
      request.params[index].value == nullptr) {
    return {};
  }
  return request.params[index].value;
}

std::string_view ParamName(const HttpRequest& request, int index) {
  if (index < 0 || index >= request.param_count || request.params == nullptr ||
      request.params[index].name == nullptr) {
    return {};
  }
  return request.params[index].name;
}

int RunAdminCommand(HttpRequest& request, HandlerContext* slot, ClientConnection* connection) {
  Command command;
  command.page = ParamValue(request, 0);
  command.file = ParamValue(request, 1);
  if (!IsSitePageName(command.page)) {
    return 403;
  }
  std::string_view host_name;
  if (request.param_count > 0 && EqualsNoCase(ParamName(request, request.param_count - 1),
                                               "hostname")) {
    host_name = ParamValue(request, request.param_count - 1);
    if (EqualsNoCase(host_name, "DefaultServer")) {
      host_name = {};
    }
  }
  int report = RunReportPage(command.page, command.file, request, host_name, slot, connection);
  if (report != 0) {
    return report;
  }

  std::string_view action = ParamValue(request, 2);
  command.action = action.empty() ? '\0' : LowerAscii(action[0]);
  if (EqualsNoCase(action, "restart")) {
    command.action = 'c';
    command.restart = true;
  }
  if (command.action != 's' && !CameFromSite(request)) {
    return 403;  // a change must come from the site's own pages
  }
  if (!IsPlainFileName(command.file)) {
    return 403;
  }
  TurnBackslashes(request, command.action);
  std::vector<EditEntry> entries;
  if (IsEditAction(command.action)) {
    std::string_view list = ParamValue(request, 3);
    entries = ParseEditList(list.empty() ? list : list.substr(1));
    if (HasLineBreak(entries)) {
      return 400;
    }
  }

  const std::string config_dir = TheAdminContext().install_dir + "/config";
  const std::string live = config_dir + "/" + std::string(command.file);
  const std::string working = WorkingCopyPath(live);
  std::string text;
  if (!ReadCommandFile(command, live, working, text)) {
    return 404;
  }
  if (command.restart) {
    RestartService();
    return AnswerText(request, slot, connection, command.page, "Server Restarted");
  }
  switch (command.action) {
    case 'c':
      return AnswerText(request, slot, connection, command.page, CommitWorkingCopies(config_dir));
    case 'r':
      return AnswerText(request, slot, connection, command.page, RestoreWorkingCopies(config_dir));
    case 's':
      return Show(request, slot, connection, command, text);
    default:
      return Edit(request, slot, connection, command, entries, working, text);
  }
}

}  // namespace vellod
