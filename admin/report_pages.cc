/*
 * Builds the admin report pages: HTML whose script strings `hdrstr` and `datastr` carry handler
 * statistics, totals, a log analysis or a directory listing, followed by a tail script that either
 * frames the named page or shows `datastr` as a message. RunReportPage picks the report from the
 * word and checks a directory against the document roots before any output. It then writes the
 * head and the report; on an exception it rewinds to where the report began and writes a failure
 * message instead, so the tail always follows.
 */
#include "admin/report_pages.h"

#include <charconv>
#include <exception>
#include <filesystem>
#include <system_error>

#include "admin/admin_commands.h"
#include "admin/admin_page.h"
#include "admin/config_edit.h"
#include "admin/log_report.h"
#include "base/text.h"
#include "config/server_config.h"
#include "response/list_directory.h"

namespace vellod {
namespace {

// Both heads end by opening `hdrstr`, which the report writers fill.
constexpr std::string_view kRefreshHead =
    "<html><head>\n<meta http-equiv='Refresh' content=10><script language=javascript>\n<!-- \n "
    "var hdrstr = \"";
constexpr std::string_view kStyleHead =
    "<html><head>\n<link rel=stylesheet href='/style.css'>\n<script language=javascript>\n<!-- \n "
    "var hdrstr = \"";
// The tail, cut where the page name goes in.
constexpr std::string_view kTailBeforePage =
    "\"; \nif(hdrstr == '')\n{\n\tdocument.write(\"<title>Corvanta Web Server "
    "Administration</title></head><body><p>&nbsp;</p>\"); \n\tdocument.write(\"<table width=80% "
    "align=center cellpadding=8><tr><td align=center class=lblue>\"+ datastr + "
    "\"</b></td></tr>\");\n\tdocument.write(\"<tr><th class=sback><br><br><a "
    "href=LogAnalysis/index.html class=nor target=_top>Back</a></th></tr>\");\n\tdocument."
    "write(\"</table></body></html>\");\n}\nelse\n{\n\tdocument.write(\"<frameset cols=100%,* "
    "border=0 frameborder=0 framespacing=0>\");\n\tdocument.write(\"<frame name=main "
    "target=_self src=";
// Closes the frame's src attribute, the frameset, the else branch and the script.
constexpr std::string_view kTailAfterPage =
    ">\");\n\tdocument.write(\"<frame name=blank src=blank.htm>\");\n\tdocument.write(\"</"
    "frameset></html>\");\n}\n//-->\n</script> \n ";
constexpr std::string_view kDataStart = "\" ;var datastr = \"";
// Assigns `datastr` without declaring it, after closing `hdrstr` empty, which makes the tail take
// its message branch.
constexpr std::string_view kFailedStart = "\"; datastr = \"";

enum class Report { kNone, kHandlers, kTotals, kLog, kDirectory };

// Case is ignored, so "NETS" selects the totals as well.
Report ReportOf(std::string_view word) {
  if (EqualsNoCase(word, "neti")) {
    return Report::kHandlers;
  }
  if (EqualsNoCase(word, "nets")) {
    return Report::kTotals;
  }
  if (EqualsNoCase(word, "logstat")) {
    return Report::kLog;
  }
  if (EqualsNoCase(word, "dir")) {
    return Report::kDirectory;
  }
  return Report::kNone;
}

// Writes the column heads into `hdrstr` and one row per handler into `datastr`, numbered from 1.
void WriteHandlerRows(AdminPage& page) {
  page.Append(kStatisticsHeads);
  page.Append(kDataStart);
  ServiceSnapshot snapshot = TakeSnapshot();
  // The byte counters are 64-bit per handler as well: a busy handler passes 4 GiB in hours.
  constexpr int kKinds[] = {kColumn32, kColumn32, kColumn32, kColumn32, kColumn64, kColumn64};
  std::string row;
  for (size_t i = 0; i < snapshot.handlers.size(); ++i) {
    const HandlerCounters& c = snapshot.handlers[i];
    // The first four values go through 32-bit columns, so only their low 32 bits are shown.
    const uint64_t values[] = {i + 1,
                               static_cast<uint64_t>(c.connections),
                               static_cast<uint64_t>(c.requests),
                               static_cast<uint64_t>(c.replies),
                               c.bytes_received,
                               c.bytes_sent};
    row.clear();
    FormatStatisticsRow(kKinds, values, row);
    page.Append(row);
  }
}

void WriteTotalsRow(AdminPage& page) {
  page.Append(kStatisticsHeads);
  page.Append(kDataStart);
  ServiceSnapshot snapshot = TakeSnapshot();
  HandlerCounters sum = SumHandlerCounters(snapshot.handlers);
  constexpr int kKinds[] = {kColumn32, kColumn32, kColumn32, kColumn32, kColumn64, kColumn64};
  // The first column holds the number of handlers, not a handler number.
  const uint64_t values[] = {snapshot.handlers.size(),
                             static_cast<uint64_t>(sum.connections),
                             static_cast<uint64_t>(sum.requests),
                             static_cast<uint64_t>(sum.replies),
                             sum.bytes_received,
                             sum.bytes_sent};
  std::string row;
  FormatStatisticsRow(kKinds, values, row);
  page.Append(row);
}

// The canonical form of `path` when it lies below (or is) a document root of the main
// configuration or of one of its hosts; empty otherwise.
std::string DirectoryBelowRoots(std::string_view path) {
  std::shared_ptr<const ServerConfig> main = MainConfig();
  if (main == nullptr || path.empty()) {
    return {};
  }
  std::vector<std::string> roots;
  roots.emplace_back(TextOf(main->doc_root));
  for (const auto& host : main->hosts) {
    roots.emplace_back(TextOf(host->doc_root));
  }
  std::error_code error;
  // canonical resolves "..", "." and links and fails for a path that does not exist, which here
  // becomes an empty result and a 403.
  std::filesystem::path wanted = std::filesystem::canonical(std::string(path), error);
  if (error) {
    return {};
  }
  for (const std::string& configured : roots) {
    if (configured.empty()) {
      continue;
    }
    // A root that fails to resolve is skipped and does not end the search.
    std::filesystem::path root = std::filesystem::canonical(configured, error);
    if (error) {
      continue;
    }
    // Compares whole path components: with root /t/docs, /t/docs/sub matches, while /t and
    // /t/docs2 do not.
    auto [root_end, wanted_end] =
        std::mismatch(root.begin(), root.end(), wanted.begin(), wanted.end());
    if (root_end == root.end()) {
      return wanted.string();
    }
  }
  return {};
}

// The directory rows go into `hdrstr`, where the site's listing page reads them.
void WriteDirectoryRows(AdminPage& page, HttpRequest& request, const std::string& directory) {
  ListingParts parts;
  // The listing is written straight into the page's free area; a longer listing is reported back
  // through request.parts.
  int written = ListDirectory(request, directory, std::span<char>(page.Free(), page.FreeRoom()),
                              0, kListingData, parts);
  if (written < 0) {
    // A failed listing becomes "Unknown Exception 201" in RunReportPage's handler.
    throw std::runtime_error("directory");
  }
  // No parts means the whole listing fit, so its written length is taken as is.
  if (request.part_count == 0) {
    page.Advance(written);
    return;
  }
  // A listing longer than the area: its first part is the area itself, the others follow as
  // chunks of their own.
  page.Advance(request.parts[0].length);
  for (int i = 1; i < request.part_count; ++i) {
    page.SendBytes(request.parts[i].data, request.parts[i].length);
  }
  // The extra parts were already sent above, so the request no longer points at them.
  request.parts = nullptr;
  request.part_count = 0;
}

}  // namespace

void FormatStatisticsRow(std::span<const int> kinds, std::span<const uint64_t> values,
                         std::string& out) {
  // Surplus kinds or values are ignored, and an empty span appends nothing.
  const size_t count = std::min(kinds.size(), values.size());
  for (size_t i = 0; i < count; ++i) {
    char digits[24];
    // Example: 4294967296 in a kColumn32 column prints as 0.
    uint64_t value = kinds[i] == kColumn32 ? static_cast<uint32_t>(values[i]) : values[i];
    // 24 bytes hold the 20 digits of the largest uint64_t, so to_chars has room for any value.
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
    (void)ec;
    out.append(digits, static_cast<size_t>(end - digits));
    out.push_back(i + 1 == count ? kRowEnd : kFieldEnd);
  }
}

// Test example: connections 3 and 4 sum to 7, and received bytes 1000 and 5000000000 sum to
// 5000001000.
HandlerCounters SumHandlerCounters(const std::vector<HandlerCounters>& handlers) {
  HandlerCounters sum;
  for (const HandlerCounters& c : handlers) {
    sum.connections += c.connections;
    sum.requests += c.requests;
    sum.replies += c.replies;
    sum.bytes_received += c.bytes_received;
    sum.bytes_sent += c.bytes_sent;
  }
  return sum;
}

int RunReportPage(std::string_view page_name, std::string_view word, HttpRequest& request,
                  std::string_view host_name, HandlerContext* slot, ClientConnection* connection) {
  const Report report = ReportOf(word);
  if (report == Report::kNone) {
    // 0 tells the caller that the word is not a report, so it is handled as a command.
    return 0;
  }
  std::string directory;
  if (report == Report::kDirectory) {
    // The '?' is cut from p2 in place and what follows becomes the query; the tests pass "docs?3"
    // to list in order 3. This must happen before the root check, so the path carries no query.
    char* value = request.param_count > 2 ? request.params[2].value : nullptr;
    if (value != nullptr) {
      if (char* query = std::strchr(value, '?')) {
        *query = '\0';
        request.query = query + 1;
      }
    }
    directory = DirectoryBelowRoots(ParamValue(request, 2));
    if (directory.empty()) {
      // Returned before an AdminPage exists, so nothing of the page has been written yet.
      return 403;
    }
  }
  // Only a capital 'Y' asks for the refreshing head: "Yes" refreshes, "yes" does not.
  const bool refresh = request.param_count > 2 && ParamValue(request, 2).starts_with('Y');
  AdminPage page(request, slot, connection);
  page.Append(refresh ? kRefreshHead : kStyleHead);
  // Marks where the report begins, so that a failure rewinds only the report text and keeps the
  // head.
  size_t report_start = page.Position();
  try {
    switch (report) {
      case Report::kHandlers:
        WriteHandlerRows(page);
        break;
      case Report::kTotals:
        WriteTotalsRow(page);
        break;
      case Report::kLog:
        WriteLogReport(page, request, host_name);
        break;
      default:
        WriteDirectoryRows(page, request, directory);
        break;
    }
  } catch (const std::exception&) {
    (void)page.Rewind(report_start);
    page.Append(kFailedStart);
    page.Append(report == Report::kLog ? "Invalid Log File" : "Unknown Exception 201");
  }
  page.Append(kTailBeforePage);
  page.Append(page_name);  // IsSitePageName(): nothing in it needs escaping
  page.Append(kTailAfterPage);
  return page.Finish();
}

}  // namespace vellod
