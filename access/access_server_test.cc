// Directory access rules end to end: the real server on a temporary installation, real sockets.

#include <crypt.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "access/access_test_util.h"
#include "access/sign_in_throttle.h"
#include "base/message_numbers.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

// A SHA-512 crypt hash of `password` whose text holds no "//", which the configuration reader
// would take for a comment.
std::string HashForConfig(const char* password) {
  // Tries the salts vellodtesta to vellodtestz in turn; "$6$" asks crypt_r for SHA-512. The first
  // hash without "//" is copied into the returned string before `data`, which holds it, goes out
  // of scope.
  for (char salt = 'a'; salt <= 'z'; ++salt) {
    std::string setting = std::string("$6$vellodtest") + salt + "$";
    crypt_data data{};
    const char* hashed = crypt_r(password, setting.c_str(), &data);
    if (hashed != nullptr && std::string_view(hashed).find("//") == std::string_view::npos) {
      return hashed;
    }
  }
  // A non-fatal failure: the test goes on with an empty hash in the configuration.
  ADD_FAILURE() << "no hash without a double slash";
  return "";
}

// A raw HTTP/1.1 GET; every line of `extra` must end in CRLF, and the final CRLF ends the header
// block.
std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

std::string WithCredentials(const std::string& target, const std::string& credentials) {
  return Get(target, "Authorization: " + BasicAuthorization(credentials) + "\r\n");
}

class AccessServerTest : public testing::Test {
 protected:
  // Each of the four directories gets a p.html reading "page", while top.html lies at the
  // installation's root, outside htdocs. The appended configuration binds one control to each
  // directory. "private" names the unknown group "nosuch" before staff, and "local" both denies
  // and allows 127.0.0.1. "noget" excludes GET, and "framed" has a header that exists and a footer
  // that does not.
  void SetUp() override {
    std::string htdocs = install_.Path("/htdocs");
    for (const char* dir : {"/private", "/blocked", "/noget", "/framed"}) {
      std::filesystem::create_directories(htdocs + dir);
      install_.WriteFile("/htdocs" + std::string(dir) + "/p.html", "page");
    }
    install_.WriteFile("/top.html", "<top>");
    std::string config = install_.ReadFile("/config/qorhttp.cfg");
    config += "\nuser_group staff\nalice " + HashForConfig("Secret1") +
              "\nbob clear:pw\n/user_group\n"
              "dir_ctrl private\ngroup nosuch staff\n/dir_ctrl\n"
              "dir_ctrl local\ndeny 127.0.0.1\nallow 127.0.0.1\n/dir_ctrl\n"
              "dir_ctrl noget\nexclude get\n/dir_ctrl\n"
              "dir_ctrl framed\nheader %QORDIR%/top.html\nfooter %QORDIR%/missing.html\n"
              "/dir_ctrl\n"
              "dir_access /private private\ndir_access /blocked local\n"
              "dir_access /noget noget\ndir_access /framed framed\n";
    install_.WriteFile("/config/qorhttp.cfg", config);
    // Fatal in SetUp, so the test body is skipped when the server does not start.
    ASSERT_TRUE(server_.Start());
  }

  HttpReply Ask(const std::string& request) { return Exchange(server_.port(), request); }

  TestInstallation install_;
  // Declared after install_, so it is constructed from an installation that already exists.
  TestServer server_{install_};
};

TEST_F(AccessServerTest, BasicAuthenticationGuardsADirectory) {
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // Credentials split at the first colon, so "bob:clear:pw" offers the password "clear:pw" and
  // "bob:clear" offers "clear". The 3000 'Q's decode to 2250 bytes, past kMaxCredentials, and
  // match nobody.
  const Case kCases[] = {
      {"no credentials", Get("/private/p.html"), 401},
      {"hashed password", WithCredentials("/private/p.html", "alice:Secret1"), 200},
      {"user name in other case", WithCredentials("/private/p.html", "ALICE:Secret1"), 200},
      {"password in other case", WithCredentials("/private/p.html", "alice:secret1"), 401},
      {"clear password with a colon", WithCredentials("/private/p.html", "bob:clear:pw"), 200},
      {"wrong password", WithCredentials("/private/p.html", "bob:clear"), 401},
      {"digest", Get("/private/p.html", "Authorization: Digest username=\"alice\"\r\n"), 401},
      {"huge credentials",
       Get("/private/p.html", "Authorization: Basic " + std::string(3000, 'Q') + "\r\n"), 401},
      {"folded slashes are still guarded", Get("//private//p.html"), 401},
      {"case of the path does not matter", Get("/PRIVATE/p.html"), 401},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = Ask(c.request);
    EXPECT_EQ(reply.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(reply.body, "page");
    }
    if (c.status == 401) {
      // The challenge names the control, so that browsers and curl ask for credentials.
      EXPECT_EQ(reply.Header("WWW-Authenticate"), "Basic realm=\"private\"");
    }
  }
  // A refusal keeps the connection as any reply does: the browser asks again on it.
  RawConnection connection(server_.port());
  ASSERT_TRUE(connection.Send(Get("/private/p.html")));
  EXPECT_EQ(connection.ReadReply().status, 401);
  ASSERT_TRUE(connection.Send(Get("/private/p.html")));
  EXPECT_EQ(connection.ReadReply().status, 401);
}

TEST_F(AccessServerTest, AddressRulesAndExclusionsForbid) {
  EXPECT_EQ(Ask(Get("/blocked/p.html")).status, 403);  // deny wins over allow
  EXPECT_EQ(Ask(Get("/noget/p.html")).status, 403);
  EXPECT_EQ(Ask(Get("/p.html")).status, 404);  // no control covers it, and no such file
}

// The header file's text is sent before the page, and nothing is sent for the footer that could
// not be read. After Stop, the server log holds message 1207 once over the three requests.
TEST_F(AccessServerTest, HeaderIsSentAndAMissingFooterReportedOnce) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    HttpReply reply = Ask(Get("/framed/p.html"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "<top>page");
  }
  EXPECT_EQ(server_.Stop(), 0);
  EXPECT_EQ(CountLogMessages(server_.Log(), kMsgAccessFileMissing), 1);
}

// substr(6) drops "Basic ", leaving the base64 token. Neither that token nor "Secret", which both
// passwords contain, may appear in the access log or the server log. The access log still names
// the signed-in user alice.
TEST_F(AccessServerTest, CredentialsNeverReachTheLogs) {
  std::string authorization = BasicAuthorization("alice:Secret1");
  EXPECT_EQ(Ask(WithCredentials("/private/p.html", "alice:Secret1")).status, 200);
  EXPECT_EQ(Ask(WithCredentials("/private/p.html", "alice:Secret2")).status, 401);
  EXPECT_EQ(server_.Stop(), 0);
  std::string access_log = install_.ReadFile("/logs/access.log");
  EXPECT_NE(access_log.find(" alice ["), std::string::npos) << access_log;
  for (const std::string& log : {access_log, server_.Log()}) {
    EXPECT_EQ(log.find(authorization.substr(6)), std::string::npos);
    EXPECT_EQ(log.find("Secret"), std::string::npos);
  }
}

// Sends one request from the given source address on its own connection; a failed send yields a
// default-constructed reply.
HttpReply AskFrom(uint16_t port, const char* source, const std::string& request) {
  RawConnection connection(port, source);
  if (!connection.Send(request)) {
    return {};
  }
  return connection.ReadReply();
}

// Guessing passwords is slowed down per client address: after 10 failed sign-ins the address
// waits (429 with Retry-After) for every sign-in, the right one too, while a client at another
// address signs in as usual and the waiting one still gets what needs no sign-in.
TEST_F(AccessServerTest, RepeatedFailedSignInsMakeTheAddressWait) {
  const uint16_t port = server_.port();
  const std::string wrong = WithCredentials("/private/p.html", "bob:guess");
  const std::string right = WithCredentials("/private/p.html", "bob:clear:pw");
  // kMaxFailedSignIns - 1 wrong guesses are each answered with 401.
  for (int i = 1; i < kMaxFailedSignIns; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(AskFrom(port, "127.0.0.3", wrong).status, 401);
  }
  // Requests without credentials (a browser's first) are not failures.
  EXPECT_EQ(AskFrom(port, "127.0.0.3", Get("/private/p.html")).status, 401);
  // The next wrong guess already gets 429 with Retry-After 60, and so does the right password from
  // the same address.
  HttpReply waits = AskFrom(port, "127.0.0.3", wrong);
  EXPECT_EQ(waits.status, 429);
  EXPECT_EQ(waits.Header("Retry-After"), "60");
  EXPECT_EQ(AskFrom(port, "127.0.0.3", right).status, 429);
  EXPECT_EQ(AskFrom(port, "127.0.0.3", Get("/top.html")).status, 404);  // no sign-in needed

  // Another address is not slowed by the failures of 127.0.0.3.
  HttpReply elsewhere = AskFrom(port, "127.0.0.4", right);
  EXPECT_EQ(elsewhere.status, 200);
  EXPECT_EQ(elsewhere.body, "page");

  EXPECT_EQ(server_.Stop(), 0);
  // The throttling is logged once, and the access log records the waiting address's requests with
  // no user name and the status 429.
  EXPECT_EQ(CountLogMessages(server_.Log(), kMsgSignInsThrottled), 1);
  const std::string access_log = install_.ReadFile("/logs/access.log");
  EXPECT_NE(access_log.find("127.0.0.3 - - ["), std::string::npos) << access_log;
  EXPECT_NE(access_log.find("\" 429 "), std::string::npos) << access_log;
}

}  // namespace
}  // namespace vellod
