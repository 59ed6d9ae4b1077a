// Request targets that hold "HTTP" or "1.1" on a running server: `vellod S` on a private copy of
// the default installation, requests through a raw socket, the access log read after the stop.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

TEST(RequestLineServerTest, TargetsWithHttpInThemAreServedAndLoggedAsSent) {
  TestInstallation install;
  install.WriteFile("/htdocs/HTTP/x.txt", "x in a folder named HTTP\n");
  install.WriteFile("/htdocs/HTTP/1.1 a.txt", "a name with 1.1 and a blank\n");
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log() << server.Errors();

  struct Sent {
    std::string line;
    std::string body;
  };
  const Sent kSent[] = {
      {"GET /HTTP/x.txt HTTP/1.1", "x in a folder named HTTP\n"},
      {"GET /HTTP/1.1%20a.txt?v=HTTP/1.1 HTTP/1.1", "a name with 1.1 and a blank\n"},
      {"GET http://127.0.0.1/HTTP/x.txt HTTP/1.1", "x in a folder named HTTP\n"},
  };
  RawConnection connection(server.port());
  for (const Sent& s : kSent) {
    SCOPED_TRACE(s.line);
    ASSERT_TRUE(connection.Send(s.line + "\r\nHost: 127.0.0.1\r\n\r\n"));
    HttpReply reply = connection.ReadReply();
    ASSERT_TRUE(reply.complete) << reply.head;
    EXPECT_EQ(reply.status, 200) << reply.head;
    EXPECT_EQ(reply.body, s.body);
  }
  ASSERT_EQ(server.Stop(), 0);

  // The combined format quotes the request line, its blanks written as "+".
  const std::string log = install.ReadFile("/logs/access.log");
  for (const Sent& s : kSent) {
    std::string logged = s.line;
    for (char& c : logged) {
      c = c == ' ' ? '+' : c;
    }
    EXPECT_NE(log.find("\"" + logged + "\" 200 "), std::string::npos) << logged << "\n" << log;
  }
}

}  // namespace
}  // namespace vellod
