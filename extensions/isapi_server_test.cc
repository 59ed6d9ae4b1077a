// ISAPI extensions through the running server: the sample libraries of the installation and the
// test extension, whose query names what it does.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "extensions/extensions_test_support.h"

namespace vellod {
namespace {

using Millis = std::chrono::milliseconds;
using namespace std::string_literals;

class IsapiServerTest : public ExtensionServerTest {
 protected:
  void SetUp() override {
    ExtensionServerTest::SetUp();
    ASSERT_TRUE(server_.Start());
  }
};

TEST_F(IsapiServerTest, SamplesAnswerWithTheirDocumentedReplies) {
  struct Case {
    const char* target;
    int status;
    const char* in_body;
  };
  constexpr Case kCases[] = {
      {"/samples/hello.so", 200, "Hello from an ISAPI extension of vellod."},
      {"/samples/show_request.so/a/b?x=1", 200, "<tr><th>PATH_INFO</th><td>/a/b</td></tr>"},
      {"/samples/send_file.so", 200, "sent by send_file.so with HSE_REQ_TRANSMIT_FILE"},
      {"/samples/fail_entry.so", 500, ""},
      {"/samples/fail_version.so", 500, ""},
      {"/samples/fail_status.so", 500, ""},
      {"/samples/missing.so", 404, ""},
      {"/samples/", 404, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    HttpReply reply = Fetch(c.target);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.complete);
    EXPECT_NE(reply.body.find(c.in_body), std::string::npos) << reply.body;
    if (c.status == 200) {
      EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size()));
    }
  }
  // The host completes a header the extension wrote; a file it transmits goes out as it is.
  EXPECT_FALSE(Fetch("/samples/hello.so").Header("Date").empty());
  EXPECT_NE(Fetch("/samples/send_file.so").body.find("-- sent by send_file.so\n"),
            std::string::npos);
  // The library without HttpExtensionProc, and the one whose version call fails, say why.
  EXPECT_GE(CountLogMessages(server_.Log(), 1112), 2);
}

TEST_F(IsapiServerTest, TheRequestPageShowsTheRequestsValuesEscaped) {
  HttpReply reply = Fetch("/samples/show_request.so/p?q=%3Cb%3E", "User-Agent: <script>\r\n");
  ASSERT_EQ(reply.status, 200);
  for (const char* row : {
           "<tr><th>method</th><td>GET</td></tr>",
           "<tr><th>QUERY_STRING</th><td>q=%3Cb%3E</td></tr>",
           "<tr><th>HTTP_USER_AGENT</th><td>&lt;script&gt;</td></tr>",
           "<tr><th>SCRIPT_NAME</th><td>/show_request.so</td></tr>",
           "<tr><th>REMOTE_ADDR</th><td>127.0.0.1</td></tr>",
           "<tr><th>REQUEST_METHOD</th><td>GET</td></tr>",
           "<tr><th>SERVER_SOFTWARE</th><td>Qor Win32, ISAPI ENGINE 2.0</td></tr>",
       }) {
    EXPECT_NE(reply.body.find(row), std::string::npos) << row;
  }
  EXPECT_EQ(reply.body.find("<script>"), std::string::npos);
  EXPECT_NE(reply.body.find("<tr><th>SERVER_PORT</th><td>" + std::to_string(server_.port())),
            std::string::npos);
}

TEST_F(IsapiServerTest, APostOfOneMegabyteIsEchoedExactly) {
  const std::string body = PatternBytes(size_t{1} << 20);
  RawConnection client(server_.port());
  ASSERT_TRUE(
      client.Send("POST /samples/post_echo.so HTTP/1.1\r\nHost: localhost\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body));
  HttpReply reply = client.ReadReply(Millis(30000));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body == body) << "echoed " << reply.body.size() << " bytes";
  // The connection stays for its next request.
  ASSERT_TRUE(client.Send(Get("/samples/hello.so")));
  EXPECT_EQ(client.ReadReply().status, 200);
}

TEST_F(IsapiServerTest, ServerVariablesFollowTheirTable) {
  // The body is "TRUE <size> <the whole buffer>|<the byte behind it>" or
  // "FALSE <errno> <size>"; a 4096-byte buffer is compared up to its filling.
  struct Case {
    const char* query;
    std::string body;
  };
  const Case kCases[] = {
      {"var=server_port_secure", "TRUE 4096 0\0\0"s},
      {"var=server_port", "FALSE 1413 4096"},
      {"var=SERVER_PROTOCOL&size=5", "FALSE 122 8"},
      {"var=SERVER_PROTOCOL&size=8", "TRUE 8 HTTP/1.1|#"},
      {"var=AUTH_TYPE", "FALSE 232 4096"},
      {"var=QUERY_STRING&size=24", "TRUE 24 var=QUERY_STRING&size=24|#"},
      {"var=HTTPS&size=5", "TRUE 5 off\0\0|#"s},
      {"var=CONTENT_LENGTH&size=1", "TRUE 1 0|#"},
      {"var=UNMAPPED_REMOTE_USER&size=1", "TRUE 1 \0|#"s},
      {"var=NO_SUCH_VARIABLE", "FALSE 1413 4096"},
      {"var=CERT_SUBJECT", "FALSE 232 4096"},
      {"var=URL&size=14", "TRUE 14 /test_isapi.so|#"},
      {"var=ALL_HTTP", "TRUE 4096 HTTP_CONNECTION: Keep-Alive\r\nHTTP_HOST: localhost\r\n\0"s},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    HttpReply reply = Fetch(std::string("/test/test_isapi.so?") + c.query);
    ASSERT_EQ(reply.status, 200);
    if (c.body.starts_with("TRUE 4096 ")) {
      EXPECT_EQ(reply.body.substr(0, c.body.size()), c.body);
    } else {
      EXPECT_EQ(reply.body, c.body);
    }
  }
}

// The preconditions the request record has no field for reach modules all the same: an extension
// asks for them as server variables (alone and in ALL_HTTP), a service module reads them from the
// request's bytes.
TEST_F(IsapiServerTest, PreconditionsWithoutAFieldReachModules) {
  const std::string conditions =
      "If-Match: \"v1\", \"v2\"\r\nIf-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
      "If-Range: \"v1\"\r\n";
  struct Case {
    const char* target;
    std::string body;
  };
  const Case kCases[] = {
      {"/test/test_isapi.so?var=HTTP_IF_MATCH&size=10", "TRUE 10 \"v1\", \"v2\"|#"},
      {"/test/test_isapi.so?var=HTTP_IF_UNMODIFIED_SINCE&size=29",
       "TRUE 29 Sun, 06 Nov 1994 08:49:37 GMT|#"},
      {"/test/test_isapi.so?var=HTTP_IF_RANGE&size=4", "TRUE 4 \"v1\"|#"},
      {"/svc/x?header=If-Match", "\"v1\", \"v2\""},
      {"/svc/x?header=if-unmodified-since", "Sun, 06 Nov 1994 08:49:37 GMT"},
      {"/svc/x?header=If-Range", "\"v1\""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    HttpReply reply = Fetch(c.target, conditions);
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body);
  }
  HttpReply all = Fetch("/test/test_isapi.so?var=ALL_HTTP", conditions);
  EXPECT_NE(all.body.find("\r\nHTTP_IF_MATCH: \"v1\", \"v2\"\r\nHTTP_IF_UNMODIFIED_SINCE: Sun, 06 "
                          "Nov 1994 08:49:37 GMT\r\nHTTP_IF_RANGE: \"v1\"\r\n"),
            std::string::npos)
      << all.body;
  // Without the headers there is nothing to get.
  EXPECT_EQ(Fetch("/test/test_isapi.so?var=HTTP_IF_MATCH").body, "FALSE 232 4096");
}

TEST_F(IsapiServerTest, PathInfoAndTheTranslatedPathComeFromTheLibraryPath) {
  const std::string root = install_.Path("/modules/test");
  HttpReply info = Fetch("/test/test_isapi.so/list/a?var=PATH_INFO&size=7");
  EXPECT_EQ(info.body, "TRUE 7 /list/a|#");
  HttpReply translated = Fetch("/test/test_isapi.so/list/a?var=PATH_TRANSLATED");
  EXPECT_EQ(translated.body.substr(0, translated.body.find('\0')),
            "TRUE 4096 " + std::filesystem::canonical(root).string() + "/list/a");
  HttpReply block = Fetch("/test/test_isapi.so/x?method=1");
  EXPECT_EQ(block.body,
            "GET|method=1|/x|0|0||" + std::filesystem::canonical(root).string() + "/test_isapi.so");
}

TEST_F(IsapiServerTest, HeaderRequestsBuildTheReplyHead) {
  RawConnection client(server_.port());
  auto head_of = [&](const std::string& query) {
    EXPECT_TRUE(client.Send(Get("/test/test_isapi.so?" + query)));
    return client.ReadReply();
  };
  // The Content-Length goes in before the blank line the extension ended its header with.
  HttpReply blank = head_of("blank");
  EXPECT_EQ(blank.status, 200);
  EXPECT_EQ(blank.Header("Content-Length"), "120");
  EXPECT_EQ(blank.body, std::string(120, 'x'));
  EXPECT_EQ(
      blank.head.rfind("HTTP/1.1 200 OK\r\nServer: Qor ISAPI 2.1\r\nContent-Type: text/plain", 0),
      0u)
      << blank.head;
  // An extension's own Content-Length stays as it is.
  HttpReply own = head_of("own_length");
  EXPECT_EQ(own.Header("Content-Length"), "3");
  EXPECT_EQ(own.body, "abc");
  // A status text alone: status line, Server line, then what the host adds.
  HttpReply bare = head_of("bare");
  EXPECT_EQ(bare.status, 404);
  EXPECT_EQ(bare.body, "gone");
  EXPECT_EQ(bare.head.rfind("HTTP/1.1 404 Not Found\r\nServer: Qor ISAPI 2.1\r\n", 0), 0u);
  // A whole reply written as data is taken as header and body.
  HttpReply raw = head_of("raw");
  EXPECT_EQ(raw.status, 200);
  EXPECT_EQ(raw.body, "raw body");
  // A redirect keeps its header through a later header request; its target carries no line
  // break.
  HttpReply redirect = head_of("redirect");
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("Location"), "/elsewhere%0D%0AX: 1");
  EXPECT_TRUE(redirect.Header("X").empty());
  // The extended header request reports a status text of 500 as FALSE, its header written.
  HttpReply ex = head_of("ex500");
  EXPECT_EQ(ex.status, 500);
  EXPECT_EQ(ex.Header("X-Test"), "ex");
  EXPECT_EQ(ex.body, "ex returned 0");
}

TEST_F(IsapiServerTest, SupportFunctionsAnswerEachRequestCode) {
  const std::string library =
      std::filesystem::canonical(install_.Path("/modules/test")).string() + "/test_isapi.so";
  std::string backslashed = library + "/";
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  struct Case {
    int code;
    std::string body;
  };
  const Case kCases[] = {
      {1000, "1 0"},
      {1002, "0 87"},
      {1007, "0 87"},
      {1017, "0 87"},
      {1006, "0 87"},  // a file without its head buffer: nothing is sent
      {1008, "1 0 keep=1"},
      {1001, "1 0 " + std::to_string(library.size()) + " " + library},
      {1012, "1 0 " + backslashed + " " + std::to_string(backslashed.size()) + " 14 205"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    HttpReply reply = Fetch("/test/test_isapi.so?support=" + std::to_string(c.code));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, c.body);
  }
}

TEST_F(IsapiServerTest, ReturnValuesOutsideSuccessAnswer500) {
  struct Case {
    const char* query;
    int status;
  };
  constexpr Case kCases[] = {
      {"status=1", 200}, {"status=2", 200}, {"status=0", 500},
      {"status=4", 500}, {"status=7", 500}, {"pending=100", 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Fetch(std::string("/test/test_isapi.so?") + c.query).status, c.status);
  }
  // The report of a pending request may come from the extension's own thread.
  EXPECT_EQ(Fetch("/test/test_isapi.so?pending=50").body, "pending done");
}

TEST_F(IsapiServerTest, EveryRequestCallsGetExtensionVersionOfTheOneLoadedLibrary) {
  int first = std::stoi(Fetch("/test/test_isapi.so?versions").body);
  int second = std::stoi(Fetch("/test/test_isapi.so?versions").body);
  EXPECT_EQ(second, first + 1);
}

TEST_F(IsapiServerTest, OutputOfSixtyFourMegabytesArrivesIntact) {
  const size_t size = size_t{64} << 20;
  RawConnection client(server_.port());
  ASSERT_TRUE(client.Send(Get("/test/test_isapi.so?big=" + std::to_string(size))));
  HttpReply reply = client.ReadReply(Millis(60000));
  ASSERT_EQ(reply.status, 200);
  ASSERT_EQ(reply.body.size(), size);
  for (size_t i = 0; i < size; i += 65536 + 17) {
    ASSERT_EQ(reply.body[i], static_cast<char>('a' + (i % 65536) % 23)) << i;
  }
}

TEST_F(IsapiServerTest, AnExceptionLeavingTheExtensionAnswers500) {
  HttpReply reply = Fetch("/test/test_throw.so");
  EXPECT_EQ(reply.status, 500);
  EXPECT_NE(server_.Log().find("thrown by the test extension"), std::string::npos);
  EXPECT_EQ(Fetch("/test/test_isapi.so").status, 200);
}

TEST_F(IsapiServerTest, ALibraryPathThatLeadsOutOfTheModuleDirectoryLoadsNothing) {
  namespace fs = std::filesystem;
  // A link to a library outside the directory, and a directory named like a library.
  fs::copy_file(TestModule("isapi", "test_isapi"), install_.Path("/outside.so"));
  fs::create_symlink(install_.Path("/outside.so"), install_.Path("/modules/test/link.so"));
  fs::create_directories(install_.Path("/modules/test/dir.so"));
  fs::create_symlink(install_.Path("/modules/test/test_isapi.so"),
                     install_.Path("/modules/test/inside.so"));
  struct Case {
    const char* target;
    int status;
  };
  constexpr Case kCases[] = {
      {"/test/link.so", 404},
      {"/test/dir.so", 404},
      {"/test/%2e%2e/outside.so", 404},
      {"/test/inside.so", 200},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(Fetch(c.target).status, c.status);
  }
}

class IsapiTimeLimitTest : public ExtensionServerTest {
 protected:
  void SetUp() override {
    ExtensionServerTest::SetUp();
    install_.SetConfigValue(kMainConfig, "iotimeout", "2");
    ASSERT_TRUE(server_.Start());
  }
};

TEST_F(IsapiTimeLimitTest, APendingRequestNeverReportedEndsWith500AndItsConnection) {
  RawConnection client(server_.port());
  ASSERT_TRUE(client.Send(Get("/test/test_isapi.so?pending=never")));
  HttpReply reply = client.ReadReply(Millis(10000));
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(client.WaitClosed(Millis(5000)));
  EXPECT_EQ(CountLogMessages(server_.Log(), 1124), 1);
}

TEST_F(IsapiTimeLimitTest, ABodyThatStopsComingEndsTheReadWith500) {
  RawConnection client(server_.port());
  // More than the receive buffer holds arrives, so the extension runs and reads the rest; the
  // rest never comes.
  ASSERT_TRUE(
      client.Send("POST /test/test_isapi.so?read HTTP/1.1\r\nHost: localhost\r\n"
                  "Content-Length: 200000\r\n\r\n" +
                  std::string(70000, 'b')));
  HttpReply reply = client.ReadReply(Millis(10000));
  EXPECT_EQ(reply.status, 500);
  EXPECT_TRUE(client.WaitClosed(Millis(5000)));
}

}  // namespace
}  // namespace vellod
