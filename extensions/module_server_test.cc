// Service and servlet modules and the session step through the running server.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "extensions/extensions_test_support.h"

namespace vellod {
namespace {

using Millis = std::chrono::milliseconds;

class ModuleServerTest : public ExtensionServerTest {
 protected:
  void SetUp() override {
    ExtensionServerTest::SetUp();
    ASSERT_TRUE(server_.Start());
  }
};

TEST_F(ModuleServerTest, ModulesAnswerByWhatTheyLeaveInTheRequest) {
  struct Case {
    const char* target;
    int status;
    const char* in_body;
  };
  constexpr Case kCases[] = {
      {"/service/any/path?name=x", 200, "hello from a service module\nuri: /any/path"},
      {"/svc/anything/more?x", 200, "uri=/anything/more path_info=/more query=x method=1"},
      {"/svc/x?status=404", 404, "short text"},
      {"/svc/x?fail", 405, "refused"},
      {"/svc/x?big=200000", 200, "abcdefghijklmnopqrstuvwxyzabc"},
      {"/nosvc/x", 405, ""},
      {"/nosvc/x", 405, ""},
      {"/noservlet/x", 500, ""},
      {"/throwsvc/x", 500, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    HttpReply reply = Fetch(c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.complete);
    EXPECT_NE(reply.body.find(c.in_body), std::string::npos) << reply.body;
  }
  EXPECT_EQ(Fetch("/svc/x?big=200000").body.size(), 200000u);
  // Wrapped text becomes the message of a 200 page that is not cached.
  HttpReply wrapped = Fetch("/svc/x?wrap");
  EXPECT_EQ(wrapped.status, 200);
  EXPECT_NE(wrapped.body.find("wrapped text"), std::string::npos);
  EXPECT_EQ(wrapped.Header("Cache-Control"), "no-cache");
  EXPECT_GE(CountLogMessages(server_.Log(), 1118), 1);
  // The library without its entry point was looked at once.
  EXPECT_EQ(CountLogMessages(server_.Log(), 1112), 2);
}

TEST_F(ModuleServerTest, AServletSeesTheRequestTextAsReceivedAndTheLogTheParsedRequest) {
  HttpReply reply = Fetch("/servlet/some/path?a=b", "User-Agent: probe/1.0\r\nX-Any:  two  \r\n");
  ASSERT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body,
            "trace level 1\nGET /servlet/some/path?a=b HTTP/1.1\r\nHost: localhost\r\n"
            "User-Agent: probe/1.0\r\nX-Any:  two  \r\n\r\n");
  // The access log shows the request as it was parsed.
  ASSERT_EQ(server_.Stop(), 0);
  std::string log = install_.ReadFile("/logs/access.log");
  EXPECT_NE(log.find("\"GET+/servlet/some/path?a=b+HTTP/1.1\" 200"), std::string::npos) << log;
  EXPECT_NE(log.find("\"probe/1.0\""), std::string::npos) << log;
}

TEST_F(ModuleServerTest, ASessionStartsIsFoundRenewsAndEnds) {
  RawConnection first(server_.port());
  ASSERT_TRUE(first.Send(Get("/session/start")));
  HttpReply started = first.ReadReply();
  ASSERT_EQ(started.status, 200);
  std::string cookie = started.Header("Set-Cookie");
  ASSERT_EQ(cookie.rfind("qorsess=", 0), 0u) << cookie;
  cookie = cookie.substr(0, cookie.find(';'));
  // The kept-alive connection carries the session without a cookie; a new connection finds it
  // by the cookie.
  ASSERT_TRUE(first.Send(Get("/session/")));
  std::string id = started.body.substr(std::string("started session ").size());
  EXPECT_EQ(first.ReadReply().body, "session " + id);
  EXPECT_EQ(Fetch("/session/", "Cookie: a=1; " + cookie + "; b=2\r\n").body, "session " + id);
  EXPECT_EQ(Fetch("/session/").body, "session 0\n");
  // A renewed key makes a new cookie; both find the session until the old one expires.
  RawConnection renewing(server_.port());
  ASSERT_TRUE(renewing.Send(Get("/session/renew", "Cookie: " + cookie + "\r\n")));
  HttpReply renewed = renewing.ReadReply();
  std::string new_cookie = renewed.Header("Set-Cookie");
  new_cookie = new_cookie.substr(0, new_cookie.find(';'));
  EXPECT_NE(new_cookie, cookie);
  EXPECT_EQ(Fetch("/session/", "Cookie: " + new_cookie + "\r\n").body, "session " + id);
  // The end removes the session and closes the connection.
  RawConnection ending(server_.port());
  ASSERT_TRUE(ending.Send(Get("/session/end", "Cookie: " + new_cookie + "\r\n")));
  EXPECT_EQ(ending.ReadReply().body, "ended session " + id);
  EXPECT_TRUE(ending.WaitClosed());
  EXPECT_EQ(Fetch("/session/", "Cookie: " + new_cookie + "\r\n").body, "session 0\n");
  // A token of another generation finds nothing.
  std::string foreign = cookie;
  foreign.replace(foreign.find('-'), 1, "-9");
  EXPECT_EQ(Fetch("/session/", "Cookie: " + foreign + "\r\n").body, "session 0\n");
}

TEST_F(ModuleServerTest, ARestartLoadsTheModuleLibrariesAgain) {
  EXPECT_EQ(Fetch("/service/x").status, 200);
  server_.Signal(SIGHUP);
  ASSERT_TRUE(server_.WaitForMessage(1001, 2));
  EXPECT_EQ(Fetch("/service/x").status, 200);
  EXPECT_EQ(Fetch("/svc/x?status=404").status, 404);
}

}  // namespace
}  // namespace vellod
