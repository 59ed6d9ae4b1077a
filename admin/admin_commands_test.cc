/*
 * Drives RunAdminCommand through AdminCommandFixture against a config directory filled by
 * WriteConfig, covering each action and each refusal, and checks CameFromSite directly. Every test
 * starts with kMainConfig as qorhttp.cfg, whose working copy the tests write and read as
 * qorhttp.cfh. StrOf and RowsOf take apart the javascript string that a reply's frame page
 * carries. Several tests change files step by step, each step relying on the files the one before
 * left, so their order within a test matters.
 */
#include "admin/admin_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "admin/admin_test_support.h"
#include "admin/admin_guard.h"
#include "tests/support/http_client.h"

namespace vellod {
namespace {

// The comment line, the two virtual host blocks and the quoted servername let tests see which
// lines a show hides and how it escapes a quote, an apostrophe and an angle bracket.
constexpr char kMainConfig[] =
    "# vellod\r\n"
    "doc_root /srv/www\r\n"
    "default_file index.html\r\n"
    "virtualhost www.a.test\r\n"
    "doc_root /srv/a\r\n"
    "/virtualhost\r\n"
    "virtualhost www.b.test\r\n"
    "doc_root /srv/b\r\n"
    "/virtualhost\r\n"
    "servername \"it's <b>\"\r\n";

// The text of the page's `str` string.
std::string StrOf(const std::string& page) {
  const std::string open = "var str = '";
  size_t begin = page.find(open);
  // A page missing either marker gives a placeholder, so a failed expectation prints readable text
  // instead of substr throwing on npos.
  size_t end = page.find("' \n //--> \n");
  if (begin == std::string::npos || end == std::string::npos) {
    return "(no str)";
  }
  begin += open.size();
  return page.substr(begin, end - begin);
}

// The rows of a shown file, each "key value".
std::vector<std::string> RowsOf(const std::string& page) {
  std::vector<std::string> rows;
  std::string str = StrOf(page);
  size_t begin = 0;
  // Each row is ended by the separator the show writes, so text after the last separator is no
  // row: row a, separator, row b, separator gives two rows.
  for (size_t end; (end = str.find('\x13', begin)) != std::string::npos; begin = end + 1) {
    rows.push_back(str.substr(begin, end - begin));
  }
  return rows;
}

class AdminCommandTest : public AdminCommandFixture {
 protected:
  AdminCommandTest() { WriteConfig("qorhttp.cfg", kMainConfig); }
};

TEST_F(AdminCommandTest, ShowListsTheFileInAFramePage) {
  // With only three parameters no host is named, so both virtual host blocks and the comment line
  // are left out, and the frame's src is p0 as given.
  AdminReply reply = Run("p0=hostpara.html&p1=qorhttp.cfg&p2=show");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.flags, kReplyFlagWrap);
  EXPECT_TRUE(reply.page.starts_with("<html><head>\n<script language=javascript>\n<!-- \n var "));
  EXPECT_NE(reply.page.find("<frame name=main marginheight=0 marginwidth=0 target=_self "
                            "src=hostpara.html>\n<frame name=blank src=/blank.htm  "),
            std::string::npos);
  EXPECT_EQ(RowsOf(reply.page),
            (std::vector<std::string>{"doc_root /srv/www", "default_file index.html",
                                      "servername \\u0022it\\u0027s \\u003cb\\u003e\\u0022"}));
}

TEST_F(AdminCommandTest, ShowTakesTheWorkingCopyWhenThereIsOne) {
  WriteConfig("qorhttp.cfh", "doc_root /pending\r\n");
  EXPECT_EQ(RowsOf(Run("p0=hostpara.html&p1=qorhttp.cfg&p2=s").page),
            std::vector<std::string>{"doc_root /pending"});
}

TEST_F(AdminCommandTest, ShowListsTheVirtualHostTheFormPageNames) {
  const std::vector<std::string> main_rows = {"doc_root /srv/www", "default_file index.html",
                                              "servername \\u0022it\\u0027s \\u003cb\\u003e\\u0022"};
  struct Case {
    std::string query;
    std::vector<std::string> rows;
  };
  // HostToShow takes p3 only with exactly four parameters and a p0 that starts, ignoring case,
  // with a form page name; "defaultserver" in any case gives the main lines only. The chosen block
  // is listed in place, its closing line as "/virtualhost " with a trailing space.
  const Case kCases[] = {
      {"p0=hostpara.html&p1=qorhttp.cfg&p2=show&p3=www.b.test",
       {"doc_root /srv/www", "default_file index.html", "virtualhost www.b.test",
        "doc_root /srv/b", "/virtualhost ", main_rows[2]}},
      {"p0=DIRCTL.html&p1=qorhttp.cfg&p2=show&p3=WWW.A.TEST",
       {"doc_root /srv/www", "default_file index.html", "virtualhost www.a.test",
        "doc_root /srv/a", "/virtualhost ", main_rows[2]}},
      {"p0=hostpara.html&p1=qorhttp.cfg&p2=show&p3=defaultserver", main_rows},
      // Not a form page, or a fifth parameter: p3 names no host.
      {"p0=other.html&p1=qorhttp.cfg&p2=show&p3=www.b.test", main_rows},
      {"p0=hostpara.html&p1=qorhttp.cfg&p2=show&p3=www.b.test&p4=x", main_rows},
      // The page of the host list sees the first line of every block.
      {"p0=virtualhost.htm&p1=qorhttp.cfg&p2=show",
       {"doc_root /srv/www", "default_file index.html", "virtualhost www.a.test",
        "virtualhost www.b.test", main_rows[2]}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    AdminReply reply = Run(c.query);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(RowsOf(reply.page), c.rows);
  }
}

TEST_F(AdminCommandTest, AShowLongerThanTheAreaLeavesInChunks) {
  std::string config;
  for (int i = 0; i < 400; ++i) {
    config += "alias a" + std::to_string(i) + " /srv/" + std::string(40, 'x') + "\r\n";
  }
  WriteConfig("qorhttp.cfg", config);
  // Each row is 56 to 58 bytes, so 400 rows come to over 22,000 bytes, far beyond the 4096 passed
  // to Run; the reply is then sent by the command itself as a whole chunked HTTP reply.
  AdminReply reply = Run("p0=hostpara.html&p1=qorhttp.cfg&p2=show", true, 4096);
  ASSERT_EQ(reply.status, kStatusSentByModule);
  HttpReply http = ParseReply(reply.page);
  EXPECT_EQ(http.status, 200);
  EXPECT_EQ(http.Header("Transfer-Encoding"), "chunked");
  bool complete = false;
  std::string body = Dechunk(http.body, complete);
  EXPECT_TRUE(complete);
  std::vector<std::string> rows = RowsOf(body);
  ASSERT_EQ(rows.size(), 400u);
  EXPECT_EQ(rows[0], "alias a0 /srv/" + std::string(40, 'x'));
  EXPECT_EQ(rows[399], "alias a399 /srv/" + std::string(40, 'x'));
  EXPECT_NE(body.find("src=hostpara.html>"), std::string::npos);
}

TEST_F(AdminCommandTest, AnHttp10ClientGetsTheLongShowUnchunkedUpToTheClose) {
  std::string config;
  for (int i = 0; i < 200; ++i) {
    config += "alias b" + std::to_string(i) + " /srv/" + std::string(40, 'y') + "\r\n";
  }
  WriteConfig("qorhttp.cfg", config);
  // As the test's name has it, false stands for an HTTP/1.0 client: with no chunking the body runs
  // to the close, so keep_alive is cleared.
  AdminReply reply = Run("p0=hostpara.html&p1=qorhttp.cfg&p2=show", true, 4096, false);
  ASSERT_EQ(reply.status, kStatusSentByModule);
  EXPECT_EQ(request_.keep_alive, 0);
  HttpReply http = ParseReply(reply.page);
  EXPECT_EQ(http.Header("Transfer-Encoding"), "");
  EXPECT_EQ(RowsOf(http.body).size(), 200u);
  EXPECT_TRUE(http.body.ends_with("</frameset></html>"));
}

TEST_F(AdminCommandTest, EditsGoToTheWorkingCopy) {
  // "i" with doc_root=c:\web: the backslash becomes a slash, the first doc_root outside the
  // virtual hosts is replaced, and the live file stays as it was.
  std::string list = QueryValue("xdoc_root=c:\\web\x12");
  // RunAdminCommand drops the first character of p3 before parsing the edit list, hence the
  // leading x; p4 comes back unchanged in the reply's script.
  AdminReply reply =
      Run("p0=hostpara.html&p1=qorhttp.cfg&p2=insert&p3=" + list + "&p4=parent.done()");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.page,
            "<html><body><script language=javascript>parent.done()</script> </body> </html>");
  std::string expected = kMainConfig;
  // The comment line right before the entry belongs to it.
  expected.replace(0, std::string("# vellod\r\ndoc_root /srv/www\r\n").size(),
                   "doc_root c:/web \r\n");
  EXPECT_EQ(ReadConfig("qorhttp.cfh"), expected);
  EXPECT_EQ(ReadConfig("qorhttp.cfg"), kMainConfig);

  // Further edits add up in the working copy; a log format keeps its backslashes.
  list = QueryValue("xlogformat=short \"%h \\\"%r\\\"\"");
  ASSERT_EQ(Run("p0=x.html&p1=qorhttp.cfg&p2=i&p3=" + list + "&p4=").status, 200);
  // Only p3 of an edit has its backslashes turned, and a value holding "logformat" is skipped, so
  // the escaped quotes stay.
  EXPECT_NE(ReadConfig("qorhttp.cfh").find("logformat short \"%h \\\"%r\\\"\" \r\n"),
            std::string::npos);
  // "delete" counts as an edit because its letter is not s, c or r; an entry with an empty value
  // removes the key's line.
  ASSERT_EQ(Run("p0=x.html&p1=qorhttp.cfg&p2=delete&p3=" + QueryValue("xdefault_file=") +
                "&p4=")
                .status,
            200);
  EXPECT_EQ(ReadConfig("qorhttp.cfh").find("default_file"), std::string::npos);
  EXPECT_EQ(ReadConfig("qorhttp.cfg"), kMainConfig);
}

TEST_F(AdminCommandTest, CommitAndRestore) {
  WriteConfig("mime.txt", "html text/html\r\n");
  struct Step {
    const char* name;
    std::vector<std::pair<std::string, std::string>> working;  // copies written before
    std::string query;
    std::string text;
  };
  // The steps share the directory: commit and restore are given the whole config directory, so the
  // commit puts both copies in place although p1 names only mime.txt, and the later restore leaves
  // the committed text.
  const Step kSteps[] = {
      {"commit without copies", {}, "p0=a.html&p1=qorhttp.cfg&p2=commit",
       "No change in configuration done"},
      {"restore without copies", {}, "p0=a.html&p1=qorhttp.cfg&p2=restore",
       "No change in configuration done"},
      {"commit", {{"qorhttp.cfh", "doc_root /new\r\n"}, {"mime.txu", "css text/css\r\n"}},
       "p0=a.html&p1=mime.txt&p2=c", "Configuration commited"},
      {"restore", {{"qorhttp.cfh", "doc_root /other\r\n"}}, "p0=a.html&p1=qorhttp.cfg&p2=r",
       "Configuration Restored"},
  };
  for (const Step& step : kSteps) {
    SCOPED_TRACE(step.name);
    for (const auto& [name, bytes] : step.working) {
      WriteConfig(name, bytes);
    }
    AdminReply reply = Run(step.query);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(StrOf(reply.page), step.text);
    EXPECT_FALSE(ConfigExists("qorhttp.cfh"));
    EXPECT_FALSE(ConfigExists("mime.txu"));
  }
  // The commit put the copies in place; the restore dropped its copy.
  EXPECT_EQ(ReadConfig("qorhttp.cfg"), "doc_root /new\r\n");
  EXPECT_EQ(ReadConfig("mime.txt"), "css text/css\r\n");
}

TEST_F(AdminCommandTest, RestartAnswersOnceTheServiceRunsAgain) {
  // The action word is compared without regard to case; the file is still read first, and no
  // working copy is made because a restart counts as a commit rather than an edit.
  AdminReply reply = Run("p0=index.html&p1=qorhttp.cfg&p2=ReStart");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(StrOf(reply.page), "Server Restarted");
  EXPECT_EQ(restarts_, 1);
  EXPECT_LT(restart_polls_, 0);  // it waited until the service said it runs
  EXPECT_FALSE(ConfigExists("qorhttp.cfh"));
}

TEST_F(AdminCommandTest, Refusals) {
  struct Case {
    const char* name;
    std::string query;
    bool from_site;
    int status;
  };
  // Checks run in this order: p0 a page of the site, the source for anything but show, p1 a plain
  // file name, a line break in an edit value, then the file's existence, so 404 comes only once
  // the earlier checks pass.
  const Case kCases[] = {
      {"a file outside the config directory", "p0=a.html&p1=../admin/x.cfg&p2=show", true, 403},
      {"a path", "p0=a.html&p1=/etc/passwd&p2=show", true, 403},
      {"no file", "p0=a.html&p1=&p2=show", true, 403},
      {"a page that is not the site's", "p0=javascript:alert(1)&p1=qorhttp.cfg&p2=show", true,
       403},
      {"a page of another host", "p0=//evil.test/x&p1=qorhttp.cfg&p2=show", true, 403},
      {"a change from another page", "p0=a.html&p1=qorhttp.cfg&p2=commit", false, 403},
      {"a restart from another page", "p0=a.html&p1=qorhttp.cfg&p2=restart", false, 403},
      {"an edit from another page",
       "p0=a.html&p1=qorhttp.cfg&p2=i&p3=" + QueryValue("xdoc_root=/x") + "&p4=", false, 403},
      {"an unknown action from another page", "p0=a.html&p1=qorhttp.cfg&p2=zap", false, 403},
      {"a line break in a value",
       "p0=a.html&p1=qorhttp.cfg&p2=i&p3=" + QueryValue("xdoc_root=/x\r\ndeny *") + "&p4=", true,
       400},
      {"show of a missing file", "p0=a.html&p1=none.cfg&p2=show", true, 404},
      {"commit of a missing file", "p0=a.html&p1=none.cfg&p2=commit", true, 404},
      {"restore of a missing file", "p0=a.html&p1=none.cfg&p2=restore", true, 404},
      {"restart of a missing file", "p0=a.html&p1=none.cfg&p2=restart", true, 404},
      {"edit of a missing file",
       "p0=a.html&p1=none.cfg&p2=i&p3=" + QueryValue("xa=b") + "&p4=", true, 404},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.query, c.from_site).status, c.status);
  }
  // A restart of a missing file is answered with 404 before any restart is asked for, and an edit
  // of one makes no copy because the live file cannot be read.
  EXPECT_EQ(restarts_, 0);
  EXPECT_FALSE(ConfigExists("qorhttp.cfh"));
  EXPECT_FALSE(ConfigExists("none.cfh"));
  // Showing needs no page of the site: it changes nothing.
  EXPECT_EQ(Run("p0=a.html&p1=qorhttp.cfg&p2=show", false).status, 200);
}

TEST_F(AdminCommandTest, ACheckedRefererNamesThisHostExactly) {
  struct Case {
    std::string referer;
    bool allowed;
  };
  const Case kCases[] = {
      {std::string("http://") + kSiteHost + "/hostpara.html", true},
      {std::string("HTTP://") + kSiteHost + "/", true},
      {std::string("http://") + kSiteHost, false},
      {std::string("http://") + kSiteHost + ".evil.test/", false},
      {std::string("http://") + kSiteHost + "@evil.test/", false},
      {"http://evil.test/" + std::string(kSiteHost) + "/", false},
      {std::string("https://") + kSiteHost + "/", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.referer);
    // The request holds raw pointers, so the strings they point into must stay alive in the loop
    // body while CameFromSite reads them.
    HttpRequest request{};
    std::string host = kSiteHost;
    std::string referer = c.referer;
    request.host = host.data();
    request.referer = referer.data();
    EXPECT_EQ(CameFromSite(request), c.allowed);
  }
  HttpRequest without_host{};
  std::string referer = std::string("http://") + kSiteHost + "/";
  without_host.referer = referer.data();
  EXPECT_FALSE(CameFromSite(without_host));
}

}  // namespace
}  // namespace vellod
