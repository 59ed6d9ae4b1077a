// The HTTP service as a whole: `vellod S` on a private copy of the default installation, talked to
// through raw sockets, curl and Python's http.client, and stopped and restarted by signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/processors.h"
#include "platform/socket.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

// Each test copies the default installation with TestInstallation, runs vellod through TestServer,
// and checks what clients get back and which numbered messages land in the server log. Clients are
// RawConnection, Exchange, curl and python3. LogLine picks the log line of one message number, and
// Get builds the requests. Restart tests send SIGHUP and judge progress by how many messages 1001
// and 1002 the log holds: after one restart the log holds two 1001 and one 1002.
constexpr const char kMainConfig[] = "/config/qorhttp.cfg";

// The first server log line of message `number`, or "".
std::string LogLine(const std::string& log, int number) {
  // A match of "number " is only a candidate. The whole line around it is kept only when
  // CountLogMessages counts exactly one message of that number in it; otherwise the search goes on
  // past the match.
  std::string wanted = std::to_string(number) + " ";
  size_t pos = 0;
  while ((pos = log.find(wanted, pos)) != std::string::npos) {
    // rfind gives npos for the first line, so the line starts at 0. find gives npos for a last
    // line without a newline, and substr then takes the rest of the log.
    size_t start = log.rfind('\n', pos);
    start = start == std::string::npos ? 0 : start + 1;
    size_t end = log.find('\n', pos);
    std::string line = log.substr(start, end - start);
    if (CountLogMessages(line, number) == 1) {
      return line;
    }
    // Stepping past the match keeps the loop from finding the same place again.
    pos += wanted.size();
  }
  return "";
}

// The User-Agent is fixed, so every request the tests send has the same head apart from its path
// and version.
std::string Get(const std::string& path, const std::string& version = "HTTP/1.1") {
  return "GET " + path + " " + version + "\r\nHost: 127.0.0.1\r\nUser-Agent: service-test\r\n\r\n";
}

// The same kind of missing path goes to three different clients, and each must see a well-formed
// 404.
TEST(ServiceTest, AnswersRawCurlAndPythonClientsFromTheReplyTable) {
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log() << server.Errors();

  RawConnection raw(server.port());
  ASSERT_TRUE(raw.Send(Get("/no/<script>.html")));
  HttpReply reply = raw.ReadReply();
  ASSERT_TRUE(reply.complete) << reply.head;
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.Header("Connection"), "Keep-Alive");  // a refusal keeps the connection
  EXPECT_EQ(reply.Header("Content-Length"), std::to_string(reply.body.size()));
  EXPECT_NE(reply.body.find("<title>404 Not Found</title>"), std::string::npos) << reply.body;
  // The path comes back escaped: the reply never carries the client's markup.
  EXPECT_NE(reply.body.find("<code>/no/&lt;script&gt;.html</code>"), std::string::npos)
      << reply.body;
  EXPECT_EQ(reply.body.find("<script>"), std::string::npos);
  ASSERT_TRUE(raw.Send(Get("/no/such.html", "HTTP/1.0")));
  EXPECT_EQ(raw.ReadReply().status, 404);
  EXPECT_TRUE(raw.WaitClosed());  // an HTTP/1.0 request without keep-alive closes it

  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/missing.html";
  // -w prints only the status code and the body goes to /dev/null, so the whole output is exactly
  // "404".
  RunResult curl = RunProgram("curl -s -o /dev/null -w '%{http_code}' " + url, "");
  EXPECT_EQ(curl.exit_code, 0);
  EXPECT_EQ(curl.output, "404");

  // The script goes to python3 -c inside double quotes, so it may use only single quotes. It
  // prints status, reason, content type, and whether the body length equals Content-Length.
  std::string script =
      "import http.client\n"
      "c = http.client.HTTPConnection('127.0.0.1', " +
      std::to_string(server.port()) +
      ", timeout=10)\n"
      "c.request('GET', '/missing.html')\n"
      "r = c.getresponse()\n"
      "body = r.read()\n"
      "print(r.status, r.reason, r.getheader('Content-Type'), "
      "len(body) == int(r.getheader('Content-Length')))\n";
  RunResult python = RunProgram("python3 -c \"" + script + "\"", "");
  EXPECT_EQ(python.exit_code, 0);
  EXPECT_EQ(python.output, "404 Not Found text/html True\n");
}

// TRACE is refused with 501, and the same connection must still answer the next request.
TEST(ServiceTest, TraceGets501AndItsConnectionStays) {
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  RawConnection connection(server.port());
  ASSERT_TRUE(connection.Send("TRACE / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  HttpReply trace = connection.ReadReply();
  EXPECT_TRUE(trace.complete);
  EXPECT_EQ(trace.status, 501);
  ASSERT_TRUE(connection.Send(Get("/after-trace")));
  HttpReply next = connection.ReadReply();
  EXPECT_TRUE(next.complete);
  EXPECT_EQ(next.status, 404);
}

TEST(ServiceTest, Http10ConnectionClosesAfterItsReply) {
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  RawConnection connection(server.port());
  ASSERT_TRUE(connection.Send("GET /index.html HTTP/1.0\r\n\r\n"));
  HttpReply reply = connection.ReadReply();
  EXPECT_TRUE(reply.complete);
  // Any nonzero status counts here; the check that matters is that the server closes afterwards.
  EXPECT_NE(reply.status, 0);
  EXPECT_TRUE(connection.WaitClosed());
}

TEST(ServiceTest, GreetingPortsSendTheirBannersAndIgnoreTheirClients) {
  TestInstallation install;
  // Without its template a greeting port is not opened; the others start.
  std::remove(install.Path("/config/nntp.hdr").c_str());
  TestServer server(install);
  ASSERT_TRUE(server.Start({"smtplisten", "pop3listen", "nntplisten"})) << server.Log();
  std::string name = HostName();

  // Only the start of the SMTP banner (code, host name, "ESMTP vellod ") and its end "ready\r\n"
  // are fixed. The text between is not checked.
  RawConnection smtp(server.port("smtplisten"));
  std::string line = smtp.ReadLine();
  EXPECT_EQ(line.rfind("220 " + name + " ESMTP vellod ", 0), 0u) << line;
  ASSERT_GE(line.size(), 7u);
  EXPECT_EQ(line.substr(line.size() - 7), "ready\r\n") << line;
  // Whatever the client says goes unanswered, and the connection stays.
  ASSERT_TRUE(smtp.Send("HELO client\r\n"));
  // The connection must still be open 500 ms after the client spoke.
  EXPECT_FALSE(smtp.WaitClosed(std::chrono::milliseconds(500)));

  RawConnection pop3(server.port("pop3listen"));
  line = pop3.ReadLine();
  EXPECT_EQ(line.rfind("+OK " + name + " POP3 vellod ready ", 0), 0u) << line;
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");

  // The nntp port was never opened, so the connect fails. Message 1203 must name the missing
  // template and the nntp service.
  EXPECT_FALSE(RawConnection(server.port("nntplisten")).connected());
  std::string message = LogLine(server.Log(), 1203);
  EXPECT_NE(message.find("nntp.hdr"), std::string::npos) << server.Log();
  EXPECT_NE(message.find(" nntp "), std::string::npos) << message;
}

TEST(ServiceTest, HangupRestartsWhileAnAdministrationConnectionStaysOpen) {
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  // The administration connection is opened before SIGHUP and used only after the restart.
  RawConnection admin(server.admin_port());
  ASSERT_TRUE(admin.connected());
  server.Signal(SIGHUP);
  // A second message 1001 marks the restart as done, and exactly one 1002 must have come with it.
  ASSERT_TRUE(server.WaitForMessage(1001, 2)) << server.Log();
  EXPECT_EQ(CountLogMessages(server.Log(), 1002), 1);

  // The connection opened before the restart is served after it.
  ASSERT_TRUE(admin.Send(Get("/")));
  HttpReply reply = admin.ReadReply();
  EXPECT_TRUE(reply.complete) << reply.head;
  EXPECT_NE(reply.status, 0);
  EXPECT_EQ(Exchange(server.port(), Get("/after-restart")).status, 404);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ServiceTest, HangupsDuringARestartAreNotLost) {
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  // A burst of restart requests, some of them arriving while the previous restart is starting the
  // service again: the service must come up every time and keep serving.
  for (int i = 0; i < 12; ++i) {
    server.Signal(SIGHUP);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  std::string log;
  // Polls for up to 10 s until every 1001 but the first has its 1002 and the port answers again.
  for (int wait = 0; wait < 100; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    log = server.Log();
    if (CountLogMessages(log, 1001) == CountLogMessages(log, 1002) + 1 &&
        Exchange(server.port(), Get("/still-here")).status == 404) {
      break;
    }
  }
  // Message 1117 must never appear, however the hangups overlap the restarts.
  EXPECT_EQ(CountLogMessages(log, 1117), 0) << log;
  EXPECT_EQ(CountLogMessages(log, 1001), CountLogMessages(log, 1002) + 1) << log;
  EXPECT_EQ(Exchange(server.port(), Get("/still-here")).status, 404);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(ServiceTest, TermWritesTheRunStatisticsAndExitsZero) {
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  // sent sums the request bytes. received sums whatever came back within 3 s on each connection,
  // replies included, so the byte statistics can be checked exactly.
  size_t sent = 0;
  size_t received = 0;
  for (int i = 0; i < 3; ++i) {
    std::string request = Get("/counted-" + std::to_string(i));
    RawConnection connection(server.port());
    ASSERT_TRUE(connection.Send(request));
    sent += request.size();
    received += connection.ReadFor(std::chrono::milliseconds(3000)).size();
  }
  EXPECT_EQ(server.Stop(), 0);

  std::string log = server.Log();
  struct Expected {
    int number;
    std::string text;
  };
  // Each statistics line must contain its expected text and appear after the one before it, with
  // 1002 last.
  const Expected kLines[] = {
      {1501, ": 3"},
      {1502, ": 3"},
      {1504, ": " + std::to_string(sent) + " + 0 x"},
      {1505, ": " + std::to_string(received) + " + 0 x"},
      {1002, ""},
  };
  size_t previous = 0;
  for (const Expected& expected : kLines) {
    SCOPED_TRACE(expected.number);
    std::string line = LogLine(log, expected.number);
    ASSERT_NE(line, "") << log;
    EXPECT_NE(line.find(expected.text), std::string::npos) << line;
    size_t at = log.find(line);
    EXPECT_GT(at, previous) << "out of order:\n" << log;
    previous = at;
  }

  // The lock and the ports are free again.
  TestServer again(install);
  // A second server on the same installation can start only once the first has given up its lock
  // and its ports.
  EXPECT_TRUE(again.Start()) << again.Log() << again.Errors();
}

TEST(ServiceTest, SecondInstanceOnTheSameInstallationFails) {
  TestInstallation install;
  TestServer first(install);
  ASSERT_TRUE(first.Start()) << first.Log();

  TestServer second(install);
  // Launch with "S" rather than Start, so the refused start can be watched through its exit code
  // and error output.
  second.Launch({"S"});
  EXPECT_EQ(second.WaitExit(), 1);
  EXPECT_NE(second.Errors().find("Corvanta Instance is already active on this Machine"),
            std::string::npos)
      << second.Errors();
  // The running server's log is kept; it only gains the refusal.
  std::string log = first.Log();
  // The refused instance adds only message 1114 to the first server's log; the first server did
  // not restart.
  EXPECT_EQ(CountLogMessages(log, 1001), 1) << log;
  EXPECT_EQ(CountLogMessages(log, 1114), 1) << log;
  EXPECT_EQ(Exchange(first.port(), Get("/still-there")).status, 404);

  first.Signal(SIGINT);
  EXPECT_EQ(first.WaitExit(), 0);
}

TEST(ServiceTest, HandlerCountCarriesOverRestartsWithoutTheKey) {
  TestInstallation install;
  install.RemoveConfigKey(kMainConfig, "handlers");
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();
  // One handler per usable processor, and the fixed threads.
  const int processors = std::min(UsableProcessorCount(), 256);
  const int fixed = server.ThreadCount() - processors;

  install.SetConfigValue(kMainConfig, "handlers", "12");
  server.Signal(SIGHUP);
  ASSERT_TRUE(server.WaitForMessage(1001, 2)) << server.Log();
  EXPECT_EQ(server.ThreadCount(), fixed + 12);

  // Without the key the server keeps the 12 handlers it last had, not the processor count it
  // started with.
  install.RemoveConfigKey(kMainConfig, "handlers");
  server.Signal(SIGHUP);
  ASSERT_TRUE(server.WaitForMessage(1001, 3)) << server.Log();
  EXPECT_EQ(server.ThreadCount(), fixed + 12);

  // An explicit value replaces the carried count again, here down to 2 handlers.
  install.SetConfigValue(kMainConfig, "handlers", "2");
  server.Signal(SIGHUP);
  ASSERT_TRUE(server.WaitForMessage(1001, 4)) << server.Log();
  EXPECT_EQ(server.ThreadCount(), fixed + 2);
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace vellod
