/*
 * Tests the report pages and the metrics text through the admin command fixture, whose Run takes a
 * query string and returns the reply's status, flags and page. The fixture builds a temporary tree
 * whose docs directory (holding a.html and sub) is the document root. It adds an access log path
 * that exists only once a test writes it, and one virtual host without a log. StringOf and Rows
 * pull script strings and their rows out of the page text, so each case compares values rather
 * than whole pages.
 */
#include "admin/report_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "admin/admin_test_support.h"
#include "admin/log_report.h"
#include "admin/metrics.h"
#include "base/text.h"
#include "config/server_config.h"
#include "logging/log_analysis.h"
#include "logging/log_file.h"

namespace vellod {
namespace {

// The text of script string `name` ("hdrstr", "datastr"), up to its closing quote.
std::string StringOf(const std::string& page, const std::string& name) {
  // Finds the first "name = \""; for `hdrstr` that is the declaration in the head.
  size_t at = page.find(name + " = \"");
  if (at == std::string::npos) {
    return "(none)";
  }
  // 4 skips the characters ` = "`; a missing string gives "(none)", which differs from an empty
  // one.
  at += name.size() + 4;
  return page.substr(at, page.find('"', at) - at);
}

std::vector<std::string> Rows(const std::string& text) {
  std::vector<std::string> rows;
  size_t begin = 0;
  // Splits at byte 0x13 and drops any text after the last one; byte 0x12 inside a row is shown as
  // '|'.
  for (size_t end; (end = text.find('\x13', begin)) != std::string::npos; begin = end + 1) {
    std::string row = text.substr(begin, end - begin);
    std::replace(row.begin(), row.end(), '\x12', '|');
    rows.push_back(row);
  }
  return rows;
}

class ReportPageTest : public AdminCommandFixture {
 protected:
  ReportPageTest() {
    std::filesystem::create_directories(root_.path() + "/docs/sub");
    WriteWholeFile(root_.path() + "/docs/a.html", "A");
    CopyText(config_.doc_root, root_.path() + "/docs");
    auto log = std::make_shared<LogFile>();
    // access.log is not written here, so an analysis fails with "Unable to access Logfile" unless
    // a test writes it.
    log->base_name = root_.path() + "/access";
    log->current_path = log->base_name + ".log";
    config_.access_log = log;
    // A host with no access log, for the "No Access Log file" case.
    auto host = std::make_unique<VirtualHost>();
    host->name = "www.quiet.test";
    config_.hosts.push_back(std::move(host));
    main_config_ = &config_;
  }

  TempDir root_;
  ServerConfig config_;
};

TEST_F(ReportPageTest, HandlerRowsAndTotals) {
  // Each tuple lists connections, requests, replies, bytes received and bytes sent, as the row
  // expectations show. The all-zero handler must still give a row, and the values above 2^32 use
  // the 64-bit columns.
  snapshot_.handlers = {{3, 10, 11, 1000, 2000}, {4, 20, 21, 5000000000ull, 6000000000ull},
                        {0, 0, 0, 0, 0}};
  AdminReply neti = Run("p0=stats.html&p1=neti");
  ASSERT_EQ(neti.status, 200);
  EXPECT_EQ(neti.flags, kReplyFlagWrap);
  EXPECT_EQ(StringOf(neti.page, "hdrstr"), std::string(kStatisticsHeads));
  EXPECT_EQ(Rows(StringOf(neti.page, "datastr")),
            (std::vector<std::string>{"1|3|10|11|1000|2000", "2|4|20|21|5000000000|6000000000",
                                      "3|0|0|0|0|0"}));
  // The page name becomes the src of the main frame.
  EXPECT_NE(neti.page.find("<frame name=main target=_self src=stats.html>"), std::string::npos);

  // Two handlers remain: 3+4=7 connections, 10+20=30 requests, 11+21=32 replies, 1000+5000000000
  // and 2000+6000000000 bytes.
  snapshot_.handlers.pop_back();
  AdminReply nets = Run("p0=stats.html&p1=NETS");
  EXPECT_EQ(Rows(StringOf(nets.page, "datastr")),
            std::vector<std::string>{"2|7|30|32|5000001000|6000002000"});
}

TEST_F(ReportPageTest, ACapitalYAsksForARefreshingPage) {
  const std::string refresh = "<html><head>\n<meta http-equiv='Refresh' content=10>";
  const std::string style = "<html><head>\n<link rel=stylesheet href='/style.css'>";
  EXPECT_TRUE(Run("p0=s.html&p1=nets&p2=Yes").page.starts_with(refresh));
  EXPECT_TRUE(Run("p0=s.html&p1=nets&p2=yes").page.starts_with(style));
  EXPECT_TRUE(Run("p0=s.html&p1=nets").page.starts_with(style));
}

TEST_F(ReportPageTest, AnalysisFailuresShowTheirMessageInPlaceOfTheFrames) {
  struct Case {
    std::string query;
    std::string message;
  };
  // In order: an unknown host, a host without a log, the main server's log that is not written
  // yet, and option 7, whose message carries a script-escaped line feed.
  const Case kCases[] = {
      {"p0=chart.html&p1=logstat&p2=0&hostname=www.none.test", "Invalid server specified for host"},
      {"p0=chart.html&p1=logstat&p2=0&hostname=www.quiet.test",
       "No Access Log file specified for the server"},
      {"p0=chart.html&p1=logstat&p2=0&p3=&p4=&hostname=DefaultServer",
       "Unable to access Logfile - " + root_.path() + "/access.log"},
      {"p0=chart.html&p1=logstat&p2=7", "Invalid Option specified for Log analysis \\u000a"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    AdminReply reply = Run(c.query);
    ASSERT_EQ(reply.status, 200);
    // An empty `hdrstr` is what makes the tail show the message.
    EXPECT_EQ(StringOf(reply.page, "hdrstr"), "");
    EXPECT_NE(reply.page.find("\"; datastr = \"" + c.message + "\"; \nif(hdrstr == '')"),
              std::string::npos)
        << reply.page;
  }
  // With no configuration, WriteLogReport throws and the page falls back to "Invalid Log File".
  main_config_ = nullptr;  // no service: the analysis cannot run at all
  EXPECT_NE(Run("p0=chart.html&p1=logstat&p2=0").page.find("datastr = \"Invalid Log File\""),
            std::string::npos);
}

TEST_F(ReportPageTest, AnAnalysisFillsBothStrings) {
  // A format line, then two entries: 10 bytes on 5 Jan and 30 bytes on 6 Jan.
  ASSERT_TRUE(WriteWholeFile(root_.path() + "/access.log",
                             "#%t %b %{User-agent}i\r\n"
                             "[05/Jan/2001:10:00:00 +0000] 10 Mozilla<script>,1%\r\n"
                             "[06/Jan/2001:11:00:00 +0000] 30 Mozilla<script>,1%\r\n")
                  .ok());
  // Option 3 gives labels 1 to 31, and the byte values land at days 5 and 6.
  AdminReply chart = Run("p0=chart.html&p1=logstat&p2=3");
  EXPECT_EQ(StringOf(chart.page, "hdrstr"),
            "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31");
  EXPECT_EQ(StringOf(chart.page, "datastr"),
            "0,0,0,0,10,30,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0");
  EXPECT_EQ(StringOf(chart.page, "sdtstr"), "05/Jan/2001");
  EXPECT_EQ(StringOf(chart.page, "edtstr"), "06/Jan/2001");
  EXPECT_NE(chart.page.find("src=chart.html>"), std::string::npos);

  // Option 23 is a top list of at most 3 entries. The two equal agents count 2; '<' and '>' are
  // script-escaped, while ',' and '%' are percent-encoded.
  AdminReply top = Run("p0=top.html&p1=logstat&p2=23&p3=&p4=&p5=3");
  EXPECT_EQ(StringOf(top.page, "hdrstr"), "Mozilla\\u003cscript\\u003e%2C1%25");
  EXPECT_EQ(StringOf(top.page, "datastr"), "2");
}

TEST_F(ReportPageTest, LogReportText) {
  struct Case {
    const char* name;
    LogReport report;
    std::string text;
  };
  // Option 4 gives the weekday labels, and 2 weeks add "nweeks".
  LogReport weekdays;
  weekdays.option = 4;
  weekdays.counters = {1, 2, 3, 4, 5, 6, 7};
  weekdays.has_dates = true;
  weekdays.start_text = "01 Jan 2001";
  weekdays.end_text = "14 Jan 2001";
  weekdays.weeks = 2;
  // Option 2 gives the 24 hour labels; no dates, so no "sdtstr".
  LogReport hours;
  hours.option = 2;
  hours.counters.assign(24, 0);
  hours.counters[0] = 9;
  LogReport top;
  top.option = 21;
  top.top = {{"GET /a\\b.html", 7}, {"x\"y", 1}};
  // An empty top list gives the message, yet the dates are still appended, as empty texts; a week
  // count of 0 adds no "nweeks".
  LogReport none;
  none.option = 22;
  none.has_dates = true;
  const Case kCases[] = {
      {"weekdays", weekdays,
       "Mon,Tue,Wed,Thu,Fri,Sat,Sun,\" ;var datastr = \"1,2,3,4,5,6,7\" ;var sdtstr = \"01 Jan "
       "2001\" ;var edtstr = \"14 Jan 2001\" ;var nweeks = \"2"},
      {"hours", hours,
       "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24\" ;var datastr = "
       "\"9,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0"},
      {"top", top, "GET /a/b.html,x\\u0022y\" ;var datastr = \"7,1"},
      {"nothing", none,
       "\" ;var datastr = \"No Log Data Found\" ;var sdtstr = \"\" ;var edtstr = \""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string text;
    FormatLogReport(c.report, text);
    EXPECT_EQ(text, c.text);
  }
}

TEST_F(ReportPageTest, DirectoryRowsOnlyBelowADocumentRoot) {
  // "?3" is the query, asking for names in descending order; ".." is listed as a directory row.
  AdminReply listing = Run("p0=files.html&p1=dir&p2=" + QueryValue(root_.path() + "/docs?3"));
  ASSERT_EQ(listing.status, 200);
  std::vector<std::string> rows = Rows(StringOf(listing.page, "hdrstr"));
  ASSERT_EQ(rows.size(), 3u);  // by name descending (order 3)
  EXPECT_TRUE(rows[0].ends_with("|dir|sub")) << rows[0];
  EXPECT_TRUE(rows[1].ends_with("|file|a.html")) << rows[1];
  EXPECT_TRUE(rows[2].ends_with("|dir|..")) << rows[2];
  EXPECT_EQ(Run("p0=files.html&p1=dir&p2=" + QueryValue(root_.path() + "/docs/sub")).status,
            200);
  // The temporary root lies above docs, and "docs/../" resolves to that same root, so both are
  // refused.
  EXPECT_EQ(Run("p0=files.html&p1=dir&p2=" + QueryValue(root_.path())).status, 403);
  EXPECT_EQ(Run("p0=files.html&p1=dir&p2=" + QueryValue(root_.path() + "/docs/../")).status,
            403);
  EXPECT_EQ(Run("p0=files.html&p1=dir&p2=/etc").status, 403);
  // A missing p2 is an empty path, which is refused.
  EXPECT_EQ(Run("p0=files.html&p1=dir").status, 403);
}

TEST_F(ReportPageTest, OtherWordsAreCommands) {
  // A word that is no report falls through to the commands; "show" lists the line followed by byte
  // 0x13.
  WriteConfig("qorhttp.cfg", "doc_root /x\r\n");
  AdminReply reply = Run("p0=a.html&p1=qorhttp.cfg&p2=show");
  EXPECT_NE(reply.page.find("var str = 'doc_root /x\x13'"), std::string::npos);
}

TEST(MetricsTest, PrometheusTextOfTheSnapshot) {
  ServiceSnapshot snapshot;
  snapshot.running = true;
  snapshot.handlers = {{2, 10, 12, 300, 4000}, {0, 5, 5, 6000000000ull, 0}};
  // The listener with an empty host checks that address="" is still written.
  snapshot.listen = {{"127.0.0.1", 8080, "http"}, {"", 2525, "smtp"}};
  snapshot.connection_count = 9;
  snapshot.admin_port = 8081;
  // Started at 1000 and read at 1100, so the uptime is 100.
  std::string text = FormatMetrics(snapshot, 1000, 1100);
  for (const char* line : {
           "# TYPE vellod_up gauge\nvellod_up 1\n",
           "vellod_uptime_seconds 100\n",
           "vellod_start_time_seconds 1000\n",
           "vellod_handlers 2\n",
           "vellod_accepted_connections_total 9\n",
           "vellod_listen_info{address=\"127.0.0.1\",port=\"8080\",protocol=\"http\"} 1\n",
           "vellod_listen_info{address=\"\",port=\"2525\",protocol=\"smtp\"} 1\n",
           "vellod_admin_port 8081\n",
           "# TYPE vellod_handler_requests_total counter\n",
           "vellod_handler_connections{handler=\"1\"} 2\n",
           "vellod_handler_requests_total{handler=\"2\"} 5\n",
           "vellod_handler_replies_total{handler=\"1\"} 12\n",
           "vellod_handler_received_bytes_total{handler=\"2\"} 6000000000\n",
           "vellod_handler_sent_bytes_total{handler=\"1\"} 4000\n",
       }) {
    // Only substrings are checked, so the order of the families is not tested.
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vellod
