// The access logs of a running server: `vellod S` on a private copy of the default installation,
// requests through raw sockets, and the log files read after the server has stopped.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

constexpr const char kMainConfig[] = "/config/qorhttp.cfg";
constexpr const char kAdminConfig[] = "/config/admin.cfg";

// The request lines of a log file: every line that is not a header or block line.
std::vector<std::string> Entries(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    if (line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

void AppendConfig(const TestInstallation& install, const std::string& name,
                  const std::string& lines) {
  install.WriteFile(name, install.ReadFile(name) + "\n" + lines);
}

std::string Request(const std::string& method, const std::string& target,
                    const std::string& extra = "") {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: log test/1.0\r\n" +
         extra + "\r\n";
}

// Requests of every method land in the access log or, from status 400 on, in the error log, with
// the fields of the combined format; the referer and browser logs get every request.
TEST(AccessLogServerTest, RequestsReachTheLogsOfTheirStatusWithTheirFields) {
  TestInstallation install;
  AppendConfig(install, kMainConfig,
               "logformat referer \"%{Referer}i -> %U\"\n"  // "->" has no directive: left out
               "logformat agent \"%m %{User-agent}i %{Authorization}i\"\n"
               "error_log combined %QORDIR%/logs/error.log\n"
               "referer_log referer %QORDIR%/logs/referer.log\n"
               "browser_log agent %QORDIR%/logs/browser.log\n");
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log() << server.Errors();

  struct Sent {
    std::string method;
    std::string target;
    int status;
    size_t bytes;
  };
  std::vector<Sent> sent;
  auto connection = std::make_unique<RawConnection>(server.port());
  const std::pair<const char*, const char*> kRequests[] = {
      {"GET", "/"},        {"GET", "/missing.html?x=1"}, {"HEAD", "/icons/dir.gif"}, {"POST", "/"},
      {"PUT", "/new.txt"}, {"DELETE", "/index.html"},    {"GET", "/icons/"},
  };
  for (auto [method, target] : kRequests) {
    SCOPED_TRACE(std::string(method) + " " + target);
    std::string body = std::string(method) == "POST" || std::string(method) == "PUT" ? "a=1" : "";
    std::string extra = "Referer: /from here\r\nAuthorization: Basic Ym9iOnNlY3JldA==\r\n";
    if (!body.empty()) {
      extra += "Content-Length: 3\r\n";
    }
    ASSERT_TRUE(connection->Send(Request(method, target, extra) + body));
    const bool head = std::string(method) == "HEAD";
    // A reply to HEAD announces a body that never comes: the wait for it ends the read.
    HttpReply reply = connection->ReadReply(std::chrono::milliseconds(head ? 500 : 5000));
    ASSERT_TRUE(reply.complete || (head && reply.status != 0)) << reply.head;
    sent.push_back({method, target, reply.status, reply.head.size() + 4 + reply.body.size()});
    if (reply.Header("Connection") == "Close") {
      connection = std::make_unique<RawConnection>(server.port());
    }
  }
  ASSERT_EQ(server.Stop(), 0);

  const std::vector<std::string> access = Entries(install.ReadFile("/logs/access.log"));
  const std::vector<std::string> errors = Entries(install.ReadFile("/logs/error.log"));
  const std::vector<std::string> referers = Entries(install.ReadFile("/logs/referer.log"));
  const std::vector<std::string> browsers = Entries(install.ReadFile("/logs/browser.log"));
  ASSERT_EQ(referers.size(), sent.size());
  ASSERT_EQ(browsers.size(), sent.size());
  size_t in_access = 0;
  size_t in_errors = 0;
  std::vector<std::string> expected_referers;
  for (size_t i = 0; i < sent.size(); ++i) {
    const Sent& s = sent[i];
    SCOPED_TRACE(s.method + " " + s.target);
    const std::vector<std::string>& log = s.status >= 400 ? errors : access;
    size_t& index = s.status >= 400 ? in_errors : in_access;
    ASSERT_LT(index, log.size());
    const std::string& line = log[index++];
    // 127.0.0.1 - - [13/Dec/2026:03:45:36 +0000] "GET+/+HTTP/1.1" 200 2615 "/from+here" "log+..."
    EXPECT_TRUE(line.starts_with("127.0.0.1 - - [")) << line;
    EXPECT_NE(line.find("] \"" + s.method + "+" + s.target + "+HTTP/1.1\" " +
                        std::to_string(s.status) + " "),
              std::string::npos)
        << line;
    EXPECT_TRUE(line.ends_with("\"/from+here\" \"log+test/1.0\"")) << line;
    if (s.method != "HEAD") {
      EXPECT_NE(line.find("\" " + std::to_string(s.status) + " " + std::to_string(s.bytes) + " "),
                std::string::npos)
          << line;
    }
    expected_referers.push_back("/from+here " + s.target.substr(0, s.target.find('?')));
    EXPECT_TRUE(browsers[i].ends_with(" log+test/1.0 [hidden]")) << browsers[i];
  }
  // A reply reaches the client before its request is logged, so the next request, on another
  // connection and handler, may be logged first: the referer log holds every request in some
  // order.
  std::vector<std::string> logged_referers = referers;
  std::sort(expected_referers.begin(), expected_referers.end());
  std::sort(logged_referers.begin(), logged_referers.end());
  EXPECT_EQ(logged_referers, expected_referers);
  EXPECT_EQ(in_access, access.size());
  EXPECT_EQ(in_errors, errors.size());
  EXPECT_GT(in_access, 0u);
  EXPECT_GT(in_errors, 0u);
  for (const char* name : {"/logs/access.log", "/logs/error.log", "/logs/browser.log"}) {
    EXPECT_EQ(install.ReadFile(name).find("Ym9iOnNlY3JldA"), std::string::npos) << name;
  }
}

// Clients keep requesting while the server restarts (SIGHUP) and then stops (SIGTERM): every
// request that was answered is in the log, once.
TEST(AccessLogServerTest, RestartAndStopUnderLoadLoseNoLine) {
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log() << server.Errors();
  const uint16_t port = server.port();

  constexpr int kClients = 4;
  std::atomic<bool> done{false};
  std::vector<std::vector<std::string>> answered(kClients);
  {
    std::vector<std::jthread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        std::unique_ptr<RawConnection> connection;
        for (int i = 0; !done.load(); ++i) {
          if (connection == nullptr || !connection->connected()) {
            connection = std::make_unique<RawConnection>(port);
            if (!connection->connected()) {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              continue;
            }
          }
          std::string id = std::to_string(c) + "-" + std::to_string(i);
          const std::string target = (i % 5 == 0 ? "/none.html?" : "/index.html?") + id;
          HttpReply reply;
          if (connection->Send(Request("GET", target))) {
            reply = connection->ReadReply(std::chrono::milliseconds(3000));
          }
          if (reply.complete && reply.status != 0) {
            answered[c].push_back(target);
          }
          if (!reply.complete || reply.Header("Connection") == "Close") {
            connection.reset();
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    server.Signal(SIGHUP);
    ASSERT_TRUE(server.WaitForMessage(1001, 2)) << server.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_EQ(server.Stop(), 0);
    done = true;
  }

  std::multiset<std::string> logged;
  for (const std::string& line : Entries(install.ReadFile("/logs/access.log"))) {
    size_t start = line.find("\"GET+");
    size_t end = line.find("+HTTP/1.1\"");
    ASSERT_NE(start, std::string::npos) << line;
    ASSERT_NE(end, std::string::npos) << line;
    logged.insert(line.substr(start + 5, end - start - 5));
  }
  size_t total = 0;
  for (const std::vector<std::string>& targets : answered) {
    total += targets.size();
    for (const std::string& target : targets) {
      EXPECT_EQ(logged.count(target), 1u) << target;
    }
  }
  EXPECT_GT(total, 100u);
  EXPECT_EQ(logged.size(), total);
  EXPECT_EQ(CountLogMessages(server.Log(), 1120), 0);
}

// The administration listener keeps its configuration, and its logs, across restarts; its lines
// are written when the process ends.
TEST(AccessLogServerTest, AdministrationLogSurvivesRestartsAndIsWrittenAtTheEnd) {
  TestInstallation install;
  AppendConfig(install, kAdminConfig,
               "logformat common \"%h %l %u %t \\\"%r\\\" %s %b\"\n"
               "access_log common %QORDIR%/logs/admin.log\n"
               "error_log common %QORDIR%/logs/admin.log\n");
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log() << server.Errors();
  EXPECT_NE(Exchange(server.admin_port(), Request("GET", "/before-restart")).status, 0);
  server.Signal(SIGHUP);
  ASSERT_TRUE(server.WaitForMessage(1001, 2)) << server.Log();
  EXPECT_NE(Exchange(server.admin_port(), Request("GET", "/after-restart")).status, 0);
  ASSERT_EQ(server.Stop(), 0);
  const std::vector<std::string> lines = Entries(install.ReadFile("/logs/admin.log"));
  ASSERT_EQ(lines.size(), 2u) << install.ReadFile("/logs/admin.log");
  EXPECT_NE(lines[0].find("\"GET+/before-restart+HTTP/1.1\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"GET+/after-restart+HTTP/1.1\""), std::string::npos) << lines[1];
}

// A directory control with "logging no" keeps its directories' requests out of the logs.
TEST(AccessLogServerTest, DirectoriesMarkedLoggingNoAreNotLogged) {
  TestInstallation install;
  AppendConfig(install, kMainConfig,
               "dir_ctrl quiet\nlogging no\n/dir_ctrl\ndir_access /icons quiet\n");
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log() << server.Errors();
  EXPECT_EQ(Exchange(server.port(), Request("GET", "/icons/dir.gif")).status, 200);
  EXPECT_EQ(Exchange(server.port(), Request("GET", "/index.html")).status, 200);
  ASSERT_EQ(server.Stop(), 0);
  const std::vector<std::string> lines = Entries(install.ReadFile("/logs/access.log"));
  ASSERT_EQ(lines.size(), 1u) << install.ReadFile("/logs/access.log");
  EXPECT_NE(lines[0].find("\"GET+/index.html+HTTP/1.1\" 200"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace vellod
