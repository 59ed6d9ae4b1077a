// The administration port of a running `vellod S`: authentication, the commands of the site
// (show, edit, commit, restore, restart), the statistics reports and /metrics, through raw
// sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

// The administration port's configuration inside the test installation; AddAdministrators reads it
// and writes it back with the group added.
constexpr char kAdminConfig[] = "/config/admin.cfg";
// "admin:s3cret" and "admin:wrong" in Basic form.
constexpr char kGoodCredentials[] = "YWYupZ89ylIgqfR0";
constexpr char kBadCredentials[] = "YWUamR02e0Vwklo=";

// Adds a user_group block named administrators with the single user admin and password s3cret, the
// pair that kGoodCredentials encodes. Each test that needs administrators calls it before
// server_.Start().
void AddAdministrators(const TestInstallation& install) {
  std::string config = install.ReadFile(kAdminConfig);
  // The leading newline keeps the block off the file's last line when that line has no line end of
  // its own.
  config += "\nuser_group administrators\nadmin s3cret\n/user_group\n";
  install.WriteFile(kAdminConfig, config);
}

// A request of the administration port; `referer` empty leaves the header out.
std::string AdminRequest(const std::string& method, const std::string& target,
                         const std::string& credentials, const std::string& referer = "",
                         const std::string& body = "") {
  // Each request carries Host, so it is a complete HTTP/1.1 request even with no other header.
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!credentials.empty()) {
    request += "Authorization: Basic " + credentials + "\r\n";
  }
  // An empty referer leaves the header out, which Admin uses for from_site false.
  if (!referer.empty()) {
    request += "Referer: " + referer + "\r\n";
  }
  // A POST always gets Content-Type and Content-Length, even with an empty body, giving
  // "Content-Length: 0". A GET with a body gets them too.
  if (!body.empty() || method == "POST") {
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
  }
  // The blank line ends the head; the body follows byte for byte, and its size is what
  // Content-Length announced.
  return request + "\r\n" + body;
}

// install_ is declared before server_, so the server is built after the installation it runs on
// and destroyed before it.
class AdminServerTest : public ::testing::Test {
 protected:
  // Sends one request on a new connection to the administration port and reads one reply within 20
  // s. By default the request carries the good credentials and a Referer on the site's
  // hostpara.html. from_site false drops the Referer, which a commit without the site's page shows
  // refused with 403.
  HttpReply Admin(const std::string& method, const std::string& target,
                  const std::string& credentials = kGoodCredentials, bool from_site = true,
                  const std::string& body = "") {
    std::string referer =
        from_site ? "http://127.0.0.1/hostpara.html" : "";
    RawConnection connection(server_.admin_port());
    EXPECT_TRUE(connection.Send(AdminRequest(method, target, credentials, referer, body)));
    return connection.ReadReply(std::chrono::milliseconds(20000));
  }

  TestInstallation install_;
  TestServer server_{install_};
};

// Without the group, good credentials, as in the first and third call, and no credentials, as in
// the second, both get 403.
TEST_F(AdminServerTest, WithoutTheAdministratorsGroupEveryCommandIsRefused) {
  ASSERT_TRUE(server_.Start()) << server_.Log();
  EXPECT_EQ(Admin("GET", "/qorcfg?p0=a.html&p1=qorhttp.cfg&p2=show").status, 403);
  EXPECT_EQ(Admin("GET", "/qorcfg?p0=a.html&p1=neti", "").status, 403);
  EXPECT_EQ(Admin("GET", "/metrics").status, 403);
  // The pages of the site are served: they tell how to add the group.
  EXPECT_EQ(Admin("GET", "/", "").status, 200);
}

TEST_F(AdminServerTest, CommandsNeedTheCredentialsOfAnAdministrator) {
  AddAdministrators(install_);
  ASSERT_TRUE(server_.Start()) << server_.Log();
  // The p0 page comes back in the body as src=hostpara.html>, checked at the end of this test.
  const std::string show = "/qorcfg?p0=hostpara.html&p1=qorhttp.cfg&p2=show";
  HttpReply missing = Admin("GET", show, "");
  EXPECT_EQ(missing.status, 401);
  EXPECT_NE(missing.Header("WWW-Authenticate").find("Basic"), std::string::npos);
  EXPECT_EQ(Admin("GET", show, kBadCredentials).status, 401);
  HttpReply shown = Admin("GET", show);
  ASSERT_EQ(shown.status, 200) << shown.head;
  EXPECT_EQ(shown.Header("Cache-Control"), "no-cache");
  // Each configuration line of the shown file is followed by a \x13 byte in the body; the listen
  // line carries the port the test server was given.
  EXPECT_NE(shown.body.find("httplisten 127.0.0.1:" + std::to_string(server_.port()) + "\x13"),
            std::string::npos)
      << shown.body;
  EXPECT_NE(shown.body.find("src=hostpara.html>"), std::string::npos);
}

TEST_F(AdminServerTest, AnEditTakesEffectAfterCommitAndRestart) {
  AddAdministrators(install_);
  install_.WriteFile("/htdocs/other.html", "the other page");
  ASSERT_TRUE(server_.Start()) << server_.Log();

  // The site's page posts its form: default_file changes in the working copy only.
  std::string edit = "p0=hostpara.html&p1=qorhttp.cfg&p2=insert&p3=x" +
                     std::string("default_file%3Dother.html%12") + "&p4=parent.saved()";
  // p3 is x followed by the URL-encoded setting default_file=other.html and a \x12 byte (%12). p4
  // comes back inside a script tag of the reply.
  HttpReply edited = Admin("POST", "/qorcfg", kGoodCredentials, true, edit);
  ASSERT_EQ(edited.status, 200) << edited.head;
  EXPECT_NE(edited.body.find("<script language=javascript>parent.saved()</script>"),
            std::string::npos);
  // The edit is written to the .cfh file as key, blank, value, a trailing blank and CRLF.
  EXPECT_NE(install_.ReadFile("/config/qorhttp.cfh").find("default_file other.html \r\n"),
            std::string::npos);
  // The running service still answers / with 200 while the edit waits in the .cfh file.
  EXPECT_EQ(Exchange(server_.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);

  // Another page cannot commit or restart.
  EXPECT_EQ(Admin("GET", "/qorcfg?p0=a.html&p1=qorhttp.cfg&p2=commit", kGoodCredentials, false)
                .status,
            403);
  // The same commit with the site's Referer is taken; without it, just above, it was refused.
  HttpReply committed = Admin("GET", "/qorcfg?p0=a.html&p1=qorhttp.cfg&p2=commit");
  ASSERT_EQ(committed.status, 200);
  EXPECT_NE(committed.body.find("var str = 'Configuration commited'"), std::string::npos);
  // After the commit, the setting is in qorhttp.cfg in the same form as in the .cfh file.
  EXPECT_NE(install_.ReadFile("/config/qorhttp.cfg").find("default_file other.html \r\n"),
            std::string::npos);

  // The restart answers once the service is starting again, and the service serves the new
  // setting.
  HttpReply restarted = Admin("GET", "/qorcfg?p0=index.html&p1=qorhttp.cfg&p2=restart");
  ASSERT_EQ(restarted.status, 200);
  EXPECT_NE(restarted.body.find("var str = 'Server Restarted'"), std::string::npos);
  // When the restart has answered, message 1002 is in the log exactly once. The test then waits on
  // WaitForMessage(1001, 2) before it asks for the page, so the request reaches the restarted
  // service.
  EXPECT_EQ(CountLogMessages(server_.Log(), 1002), 1) << server_.Log();
  ASSERT_TRUE(server_.WaitForMessage(1001, 2)) << server_.Log();
  HttpReply page = Exchange(server_.port(), "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(page.body, "the other page");

  // A restore drops edits that were not committed.
  std::string again = "p0=hostpara.html&p1=qorhttp.cfg&p2=i&p3=xdefault_file%3Dnone.html&p4=";
  // The short command i with an empty p4 and no \x12 byte is answered with 200 as well.
  ASSERT_EQ(Admin("POST", "/qorcfg", kGoodCredentials, true, again).status, 200);
  HttpReply restored = Admin("GET", "/qorcfg?p0=a.html&p1=qorhttp.cfg&p2=restore");
  EXPECT_NE(restored.body.find("var str = 'Configuration Restored'"), std::string::npos);
  HttpReply shown = Admin("GET", "/qorcfg?p0=a.html&p1=qorhttp.cfg&p2=show");
  // After the restore, show lists the committed value and nothing of none.html.
  EXPECT_NE(shown.body.find("default_file other.html\x13"), std::string::npos);
  EXPECT_EQ(shown.body.find("none.html"), std::string::npos);
}

TEST_F(AdminServerTest, FilesOutsideTheConfigDirectoryStayOutOfReach) {
  AddAdministrators(install_);
  ASSERT_TRUE(server_.Start()) << server_.Log();
  // A path climbing out of the config directory and an absolute path with encoded slashes both get
  // 403. A plain name that does not exist gets 404, so the refusals are not just missing files.
  EXPECT_EQ(Admin("GET", "/qorcfg?p0=a.html&p1=../admin/qorserver.log&p2=show").status, 403);
  EXPECT_EQ(Admin("GET", "/qorcfg?p0=a.html&p1=%2Fetc%2Fpasswd&p2=show").status, 403);
  EXPECT_EQ(Admin("GET", "/qorcfg?p0=a.html&p1=missing.cfg&p2=show").status, 404);
}

// The value of script string `name` in a report page.
std::string ScriptString(const std::string& page, const std::string& name) {
  // Finds the first `name = "` and returns the text up to the next double quote; for datastr, `at`
  // moves past 7 + 4 characters. An absent name gives "". A value without a closing quote runs to
  // the end of the page, since find then gives npos.
  size_t at = page.find(name + " = \"");
  if (at == std::string::npos) {
    return "";
  }
  at += name.size() + 4;
  return page.substr(at, page.find('"', at) - at);
}

// The requests total of the "nets" row (its third field).
long RequestsOf(const std::string& page) {
  // Fields are separated by \x12 bytes. std::stol reads the number after the second separator and
  // stops at the next one. An empty row makes both finds give npos, so substr(0) gives "" and
  // std::stol throws std::invalid_argument.
  std::string row = ScriptString(page, "datastr");
  size_t first = row.find('\x12');
  size_t second = row.find('\x12', first + 1);
  return std::stol(row.substr(second + 1));
}

TEST_F(AdminServerTest, StatisticsMetricsAndTheLogAnalysisFollowTheRequests) {
  AddAdministrators(install_);
  ASSERT_TRUE(server_.Start()) << server_.Log();
  // Reading the total before the traffic lets the check compare a difference; the five requests
  // below are the only HTTP traffic in between.
  HttpReply before = Admin("GET", "/qorcfg?p0=stats.html&p1=nets");
  ASSERT_EQ(before.status, 200);
  EXPECT_EQ(ScriptString(before.body, "hdrstr"),
            "HandlerId,NoOfConn,MsgRecv,MsgSent,BytesRecv,BytesSent");
  long requests = RequestsOf(before.body);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Exchange(server_.port(),
                       "GET /index.html?n=1 HTTP/1.1\r\nHost: x\r\nUser-Agent: stats+test\r\n\r\n")
                  .status,
              200);
  }
  HttpReply after = Admin("GET", "/qorcfg?p0=stats.html&p1=nets");
  EXPECT_EQ(RequestsOf(after.body), requests + 5);
  // With p2=Y the reply carries a 10 s Refresh meta tag, and its first row begins with 1 and a
  // \x12 byte.
  HttpReply rows = Admin("GET", "/qorcfg?p0=stats.html&p1=neti&p2=Y");
  EXPECT_NE(rows.body.find("<meta http-equiv='Refresh' content=10>"), std::string::npos);
  EXPECT_EQ(ScriptString(rows.body, "datastr").find("1\x12"), 0u);

  HttpReply metrics = Admin("GET", "/metrics");
  ASSERT_EQ(metrics.status, 200);
  // The content type of the Prometheus text format, version 0.0.4.
  EXPECT_EQ(metrics.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics.body.find("vellod_up 1\n"), std::string::npos) << metrics.body;
  EXPECT_NE(metrics.body.find("vellod_handler_requests_total{handler=\"1\"}"),
            std::string::npos);
  EXPECT_NE(metrics.body.find("vellod_listen_info{address=\"127.0.0.1\",port=\"" +
                              std::to_string(server_.port()) + "\",protocol=\"http\"} 1"),
            std::string::npos);
  // /metrics checks credentials like the commands do: a wrong password gets 401.
  EXPECT_EQ(Admin("GET", "/metrics", kBadCredentials).status, 401);

  // The writer puts a quiet log's lines into its file within a few seconds; the top list of
  // browsers then counts the five requests.
  std::string agents;
  // Polls up to 100 times, 100 ms apart plus each request's time, and stops as soon as the top
  // list names the test's User-Agent.
  for (int i = 0; i < 100 && agents.find("stats+test") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    agents = Admin("GET", "/qorcfg?p0=top.html&p1=logstat&p2=23").body;
  }
  // hdrstr holds the agent and datastr its count, which is the five requests sent above.
  EXPECT_EQ(ScriptString(agents, "hdrstr"), "stats+test") << agents;
  EXPECT_EQ(ScriptString(agents, "datastr"), "5");
}

}  // namespace
}  // namespace vellod
