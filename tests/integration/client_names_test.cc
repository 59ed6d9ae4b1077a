// Client names are looked up off the handler thread: a request whose client's name is being
// looked up waits on its connection while the handler answers its other clients, and goes on once
// the name is known or after a short time without it.
//
// The server runs beside a stand-in DNS server on loopback (dns_stand_in.py beside this file), in
// network and mount namespaces of its own where resolv.conf names that server; the test's
// connections join the server's network namespace and come from addresses such as 127.0.0.2,
// which only the stand-in names. Making namespaces needs root: elsewhere the tests skip.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/unique_fd.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kMainConfig[] = "/config/qorhttp.cfg";
constexpr char kNamedHost[] = "names.test";  // the virtual host that looks client names up
constexpr char kAdminConfig[] = "/config/admin.cfg";
constexpr char kQuickClient[] = "127.0.0.2";
constexpr char kQuickName[] = "quick.vellod.test";
constexpr char kSlowClient[] = "127.0.0.3";
constexpr char kSlowName[] = "slow.vellod.test";
constexpr Millis kSlowAnswer{3000};  // how long the stand-in takes to name kSlowClient
// How long a request waits for its client's name (the server's time limit).
constexpr Millis kNameWait{2000};
constexpr int kOtherClients = 20;
// A reply that takes this long counts as held up; far above what a free handler needs, so that a
// loaded machine does not fail the test (the figure a run measured is printed).
constexpr Millis kHeldUp{2000};

std::string Get(const std::string& target, const std::string& host) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
}

std::string StandInScript() { return SourceDir() + "/tests/integration/dns_stand_in.py"; }

// Why the stand-in cannot set up its namespaces here (it runs "true" in them to find out, with
// its files in `dir`); empty when it can.
std::string WhyNoNamespaces(const std::string& dir) {
  if (::geteuid() != 0) {
    return "the test does not run as root";
  }
  RunResult made = RunProgram(std::string("'") + VELLOD_TEST_PYTHON + "' '" + StandInScript() +
                                  "' --dir '" + dir + "' -- /bin/true 2>&1",
                              "");
  if (made.exit_code != 0) {
    return made.output;
  }
  return "";
}

// The calling thread's connections go to the network namespace of process `pid` while this
// lives (threads it starts meanwhile inherit it).
class JoinedNetwork {
 public:
  explicit JoinedNetwork(pid_t pid)
      : own_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    UniqueFd target(
        ::open(("/proc/" + std::to_string(pid) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC));
    joined_ = own_.valid() && target.valid() && ::setns(target.get(), CLONE_NEWNET) == 0;
  }
  ~JoinedNetwork() {
    if (joined_) {
      ::setns(own_.get(), CLONE_NEWNET);
    }
  }
  JoinedNetwork(const JoinedNetwork&) = delete;
  JoinedNetwork& operator=(const JoinedNetwork&) = delete;

  bool joined() const { return joined_; }

 private:
  UniqueFd own_;
  bool joined_ = false;
};

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    lines.push_back(line);
  }
  return lines;
}

// One handler; the main host looks no names up, the virtual host names.test does. The access log
// shows client address, client name, path and status.
class ClientNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install_.Path("/dns"));
    const std::string why = WhyNoNamespaces(install_.Path("/dns"));
    if (!why.empty()) {
      GTEST_SKIP() << "the stand-in DNS needs a server in namespaces of its own: " << why;
    }
    install_.SetConfigValue(kMainConfig, "handlers", "1");
    install_.SetConfigValue(kMainConfig, "logformat", "names \"%a %l %U %s\"");
    install_.SetConfigValue(kMainConfig, "access_log", "names %QORDIR%/logs/names.log");
    install_.WriteFile(kMainConfig, install_.ReadFile(kMainConfig) + "\nvirtualhost " + kNamedHost +
                                        "\ndoc_root %QORDIR%/htdocs\ndomain_lookup yes\n"
                                        "/virtualhost\n");
    // The administration port looks its clients' names up too, into a log of its own.
    install_.WriteFile(kAdminConfig, install_.ReadFile(kAdminConfig) +
                                         "\ndomain_lookup yes\nlogformat names \"%a %l %U %s\"\n"
                                         "access_log names %QORDIR%/logs/admin-names.log\n");
    ASSERT_TRUE(WriteWholeFile(install_.Path("/htdocs/small.txt"), "small").ok());
    const std::string delay = std::to_string(kSlowAnswer.count());
    server_.set_launcher({VELLOD_TEST_PYTHON, StandInScript(), "--dir", install_.Path("/dns"),
                          "--ptr", kQuickClient, kQuickName, "0", "--ptr", kSlowClient, kSlowName,
                          delay, "--"});
    ASSERT_TRUE(server_.Start()) << server_.Log() << server_.Errors();
    network_ = std::make_unique<JoinedNetwork>(server_.pid());
    ASSERT_TRUE(network_->joined());
  }

  // Twenty other clients (127.0.0.1, on the main host), one after the other on new connections,
  // each get the small file; returns the slowest answer.
  Millis ServeOthers() {
    Millis slowest{0};
    for (int i = 0; i < kOtherClients; ++i) {
      auto start = Clock::now();
      HttpReply reply = Exchange(server_.port(), Get("/small.txt", "localhost"));
      auto took = std::chrono::duration_cast<Millis>(Clock::now() - start);
      EXPECT_EQ(reply.status, 200) << "client " << i;
      EXPECT_EQ(reply.body, "small") << "client " << i;
      slowest = std::max(slowest, took);
    }
    std::printf("slowest of %d other clients: %lld ms\n", kOtherClients,
                static_cast<long long>(slowest.count()));
    return slowest;
  }

  // The lines of an access log (by default the HTTP port's), once the server has stopped (which
  // writes them all out).
  std::vector<std::string> StopAndReadLog(const std::string& log = "/logs/names.log") {
    network_.reset();
    EXPECT_EQ(server_.Stop(), 0);
    std::vector<std::string> lines;
    for (const std::string& line : Lines(install_.ReadFile(log))) {
      if (!line.empty() && line[0] != '#') {
        lines.push_back(line);
      }
    }
    return lines;
  }

  // How often the stand-in was asked for the name of `address` ("127.0.0.3").
  int ReverseQueries(const std::string& address) {
    std::string reverse;
    for (size_t end = address.size(); end != std::string::npos && end > 0;) {
      size_t dot = address.rfind('.', end - 1);
      size_t begin = dot == std::string::npos ? 0 : dot + 1;
      reverse += address.substr(begin, end - begin) + ".";
      end = dot;
    }
    const std::string wanted = "12 " + reverse + "in-addr.arpa";
    const std::vector<std::string> queries = Lines(install_.ReadFile("/dns/queries.txt"));
    return static_cast<int>(std::count(queries.begin(), queries.end(), wanted));
  }

  TestInstallation install_;
  TestServer server_{install_};
  std::unique_ptr<JoinedNetwork> network_;
};

// The resolver takes 3 s: the request waits 2 s on its connection, then goes on without the
// name, while the other clients of the one handler are answered at once. The name comes later
// and is kept: the client's next connection has it without waiting and without a second query.
TEST_F(ClientNamesTest, ASlowResolverHoldsNobodyAndTheRequestGoesOnWithoutTheName) {
  const auto start = Clock::now();
  RawConnection waiting(server_.port(), kSlowClient);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(waiting.Send(Get("/small.txt", kNamedHost)));
  EXPECT_LT(ServeOthers(), kHeldUp);
  HttpReply reply = waiting.ReadReply(Millis(10000));
  const auto waited = std::chrono::duration_cast<Millis>(Clock::now() - start);
  std::printf("the request that waited for its name was answered after %lld ms\n",
              static_cast<long long>(waited.count()));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "small");
  EXPECT_GE(waited, kNameWait - Millis(100));

  // The connection goes on without a name; its next request does not wait.
  ASSERT_TRUE(waiting.Send(Get("/small.txt?again", kNamedHost)));
  EXPECT_EQ(waiting.ReadReply(kHeldUp).status, 200);

  std::this_thread::sleep_until(start + kSlowAnswer + Millis(500));
  const auto later = Clock::now();
  RawConnection next(server_.port(), kSlowClient);
  ASSERT_TRUE(next.Send(Get("/small.txt?named", kNamedHost)));
  EXPECT_EQ(next.ReadReply(Millis(10000)).status, 200);
  std::printf(
      "the client's next connection was answered after %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<Millis>(Clock::now() - later).count()));
  EXPECT_EQ(ReverseQueries(kSlowClient), 1);

  const std::vector<std::string> lines = StopAndReadLog();
  const std::string unnamed = std::string(kSlowClient) + " - /small.txt 200";
  const std::string named = std::string(kSlowClient) + " " + kSlowName + " /small.txt 200";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), unnamed), 2);  // both of the first connection
  EXPECT_EQ(std::count(lines.begin(), lines.end(), named), 1);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "127.0.0.1 - /small.txt 200"), kOtherClients);
}

// A name the resolver knows at once shows in the access log; on the host that looks no names up
// the same client stays without one, and its address is not asked for again. A request whose
// body the server does not read waits for the name like any other and then closes its connection,
// so that the body is never read as a request.
TEST_F(ClientNamesTest, AQuickNameShowsInTheAccessLog) {
  HttpReply named = Exchange(server_.port(), Get("/small.txt", kNamedHost));  // from 127.0.0.1
  EXPECT_EQ(named.status, 200);
  {
    RawConnection client(server_.port(), kQuickClient);
    ASSERT_TRUE(client.Send("GET /small.txt HTTP/1.1\r\nHost: " + std::string(kNamedHost) +
                            "\r\nContent-Length: 3\r\n\r\nabc"));
    HttpReply reply = client.ReadReply(Millis(10000));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "small");
    EXPECT_EQ(reply.Header("Connection"), "close");
    EXPECT_TRUE(client.WaitClosed(Millis(5000)));
  }
  RawConnection client(server_.port(), kQuickClient);
  ASSERT_TRUE(client.Send(Get("/small.txt", "localhost")));
  HttpReply reply = client.ReadReply(Millis(10000));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "small");
  EXPECT_EQ(ReverseQueries(kQuickClient), 1);

  const std::vector<std::string> lines = StopAndReadLog();
  ASSERT_EQ(lines.size(), 3u) << install_.ReadFile("/logs/names.log");
  EXPECT_EQ(lines[0], "127.0.0.1 localhost /small.txt 200");  // named by /etc/hosts
  EXPECT_EQ(lines[1], std::string(kQuickClient) + " " + kQuickName + " /small.txt 200");
  EXPECT_EQ(lines[2], std::string(kQuickClient) + " - /small.txt 200");
}

// The administration port has a resolver of its own: its client's name shows in its log.
TEST_F(ClientNamesTest, TheAdministrationPortNamesItsClientsToo) {
  RawConnection client(server_.admin_port(), kQuickClient);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(Get("/", "localhost")));
  EXPECT_EQ(client.ReadReply(Millis(10000)).status, 200);
  const std::vector<std::string> lines = StopAndReadLog("/logs/admin-names.log");
  ASSERT_EQ(lines.size(), 1u) << install_.ReadFile("/logs/admin-names.log");
  EXPECT_EQ(lines[0], std::string(kQuickClient) + " " + kQuickName + " / 200");
}

}  // namespace
}  // namespace vellod
