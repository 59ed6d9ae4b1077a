// Hostile and careless clients against a real `vellod`: more connections than the handlers take,
// clients that send their request slowly, and bytes that are no HTTP at all. The server must hold,
// keep serving the others and stay alive.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/message_numbers.h"
#include "engine/handler_slot.h"
#include "platform/unique_fd.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

using std::chrono::milliseconds;

constexpr const char kMainConfig[] = "/config/qorhttp.cfg";
constexpr const char kRequest[] = "GET /probe HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
// A request whose reply (200) keeps its connection.
constexpr const char kKeptRequest[] = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

// Room for a few thousand descriptors in this process and in the server it starts.
void RaiseDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A connection attempt that never blocks the test: connected, or still in the kernel's queue.
UniqueFd ConnectWithoutWaiting(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  (void)::connect(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where);
  return fd;
}

int OpenDescriptors(pid_t pid) {
  int count = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

TEST(RobustnessTest, ThousandsOfConnectionsBeyondWhatTheHandlersTake) {
  constexpr int kHandlers = 2;
  constexpr int kClients = 3000;
  RaiseDescriptorLimit(kClients + 512);
  TestInstallation install;
  install.SetConfigValue(kMainConfig, "handlers", std::to_string(kHandlers));
  install.SetConfigValue(kMainConfig, "conn_per_client", "0");  // the crowd shares one address
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();
  int idle_descriptors = OpenDescriptors(server.pid());

  // The first client is taken at once and is served while the others pile up. (It asks at once:
  // a connection that stays silent is the first the full handlers close for the crowd.)
  RawConnection first(server.port());
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(first.Send(kRequest));
  std::vector<UniqueFd> crowd;
  for (int i = 0; i < kClients; ++i) {
    crowd.push_back(ConnectWithoutWaiting(server.port()));
  }
  EXPECT_EQ(first.ReadReply().status, 404);

  // The listener holds while every handler has 63 connections: the server never holds many more.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_LE(OpenDescriptors(server.pid()),
            idle_descriptors + kHandlers * kMaxSocketsPerHandler + 4);
  EXPECT_TRUE(server.running());

  crowd.clear();
  RawConnection late(server.port());
  ASSERT_TRUE(late.Send(kRequest));
  EXPECT_EQ(late.ReadReply(milliseconds(30000)).status, 404);
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.Stop(), 0);
}

TEST(RobustnessTest, SlowClientsDoNotHoldUpOthersAndAreDroppedInTime) {
  TestInstallation install;
  install.SetConfigValue(kMainConfig, "handlers", "1");  // everyone shares one handler
  install.SetConfigValue(kMainConfig, "iotimeout", "2");
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(slow.back()->Send("GET /slow HTTP/1.1\r\nHost: 1"));  // and nothing more
  }
  for (int round = 0; round < 3; ++round) {
    HttpReply reply = Exchange(server.port(), kRequest);
    EXPECT_TRUE(reply.complete);
    EXPECT_EQ(reply.status, 404);
  }
  // A request that does not come together within iotimeout is dropped without a reply.
  EXPECT_TRUE(slow.front()->WaitClosed(milliseconds(15000)));
  EXPECT_EQ(slow.back()->ReadFor(milliseconds(100)).find("HTTP/"), std::string::npos);
  EXPECT_EQ(server.Stop(), 0);
}

TEST(RobustnessTest, BinaryGarbageAndOversizedHeadersLeaveTheServerServing) {
  TestInstallation install;
  install.SetConfigValue(kMainConfig, "handlers", "2");
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  std::mt19937 random(20261213);
  std::uniform_int_distribution<int> byte(0, 255);
  for (size_t size : {1u, 7u, 100u, 4096u, 70000u, 200000u}) {
    SCOPED_TRACE(size);
    std::string garbage(size, '\0');
    for (char& c : garbage) {
      c = static_cast<char>(byte(random));
    }
    for (const std::string& first : {std::string(), std::string("G"), std::string("POST ")}) {
      RawConnection connection(server.port());
      connection.Send(first + garbage);
      connection.ReadFor(milliseconds(50));
    }
  }
  // A request line that never ends within the receive buffer is refused and closes its
  // connection.
  RawConnection endless(server.port());
  endless.Send("GET /" + std::string(70000, 'a'));
  std::string answer = endless.ReadFor(milliseconds(10000));
  EXPECT_EQ(answer.rfind("HTTP/1.1 414 ", 0), 0u) << answer.substr(0, 100);
  EXPECT_TRUE(endless.WaitClosed(milliseconds(100)));

  EXPECT_TRUE(server.running());
  HttpReply reply = Exchange(server.port(), kRequest);
  EXPECT_TRUE(reply.complete);
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(server.Stop(), 0);
}

// The sockets among the process's descriptors (files the server opens for a moment, such as its
// log, do not count).
int OpenSockets(pid_t pid) {
  int count = 0;
  std::error_code error;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (auto it = std::filesystem::directory_iterator(dir, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    std::error_code unreadable;
    count += std::filesystem::read_symlink(it->path(), unreadable).string().rfind("socket:", 0) == 0;
  }
  return count;
}

// Waits until the server holds at least `count` sockets; false after 20 s.
bool WaitForSockets(pid_t pid, int count) {
  for (int i = 0; i < 2000; ++i) {
    if (OpenSockets(pid) >= count) {
      return true;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// Opens `count` connections that never send a byte, a few at a time, each batch only once the
// server holds the connections before it: a crowd at once would overflow the listen queue, and
// a silent client whose handshake the queue dropped is never accepted. False when the server did
// not take them within 20 s.
bool OpenSilentConnections(uint16_t port, pid_t server, int count, std::vector<UniqueFd>& held) {
  constexpr int kBatch = 50;
  const int before = OpenSockets(server);
  for (int opened = 0; opened < count;) {
    for (int i = 0; i < kBatch && opened < count; ++i, ++opened) {
      held.push_back(ConnectWithoutWaiting(port));
    }
    if (!WaitForSockets(server, before + opened)) {
      return false;
    }
  }
  return true;
}

// One client address holds at most conn_per_client connections: the next one from it is closed
// at once (message 1121), while other addresses are served, and a place that becomes free can be
// taken again.
TEST(RobustnessTest, OneClientAddressHoldsAtMostItsShareOfConnections) {
  TestInstallation install;
  install.SetConfigValue(kMainConfig, "conn_per_client", "3");
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(std::make_unique<RawConnection>(server.port(), "127.0.0.5"));
    // A line end leaves the client idle and hands it to the server at once, in this order (a
    // client that sends nothing comes out of the kernel's wait for first bytes a second later).
    ASSERT_TRUE(held.back()->Send("\r\n"));
  }
  ASSERT_TRUE(held.back()->Send(kKeptRequest));  // all three are the server's by its reply
  EXPECT_EQ(held.back()->ReadReply().status, 200);
  RawConnection fourth(server.port(), "127.0.0.5");
  ASSERT_TRUE(fourth.Send("\r\n"));
  EXPECT_TRUE(fourth.WaitClosed(milliseconds(5000)));
  RawConnection other(server.port(), "127.0.0.6");
  ASSERT_TRUE(other.Send(kRequest));
  EXPECT_EQ(other.ReadReply().status, 404);

  held.front().reset();
  bool served = false;
  for (int attempt = 0; attempt < 100 && !served; ++attempt) {  // until the close is seen
    RawConnection again(server.port(), "127.0.0.5");
    served = again.Send(kRequest) && again.ReadReply(milliseconds(1000)).status == 404;
    if (!served) {
      std::this_thread::sleep_for(milliseconds(100));
    }
  }
  EXPECT_TRUE(served);
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_GE(CountLogMessages(server.Log(), kMsgClientConnections), 1) << server.Log();
}

// A handler full of silent or idle connections (1023) does not make a new client wait for the idle
// sweep: the connection idle the longest is closed for it at once.
TEST(RobustnessTest, AFullHandlerClosesItsLongestIdleConnectionForANewClient) {
  RaiseDescriptorLimit(kHandlerHoldCount + 512);
  TestInstallation install;
  install.SetConfigValue(kMainConfig, "handlers", "1");
  install.SetConfigValue(kMainConfig, "conn_per_client", "0");
  install.SetConfigValue(kMainConfig, "conn_timeout", "300");
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();
  const int idle_sockets = OpenSockets(server.pid());

  RawConnection oldest(server.port());
  ASSERT_TRUE(oldest.Send(kKeptRequest));  // served once, idle since
  ASSERT_EQ(oldest.ReadReply().status, 200);
  std::this_thread::sleep_for(milliseconds(1100));  // the others are younger by a second
  std::vector<UniqueFd> silent;
  ASSERT_TRUE(OpenSilentConnections(server.port(), server.pid(), kHandlerHoldCount - 1, silent));
  ASSERT_EQ(OpenSockets(server.pid()), idle_sockets + kHandlerHoldCount);

  RawConnection newcomer(server.port());
  ASSERT_TRUE(newcomer.Send(kRequest));
  HttpReply reply = newcomer.ReadReply(milliseconds(10000));
  EXPECT_EQ(reply.status, 404);
  EXPECT_TRUE(oldest.WaitClosed(milliseconds(1000)));
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.Stop(), 0);
}

// The administration port's one handler holds 1024 connections, all from this machine's address.
// When they are taken, a new administrator gets in by the oldest connection that did not sign in,
// and an administrator's connection that signed in earlier stays.
TEST(RobustnessTest, TheAdministrationPortKeepsRoomForAnAdministrator) {
  RaiseDescriptorLimit(kMaxSocketsPerHandler + 512);
  TestInstallation install;
  install.WriteFile("/config/admin.cfg", install.ReadFile("/config/admin.cfg") +
                                             "\nuser_group administrators\nadmin s3cret\n"
                                             "/user_group\n");
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();
  const int idle_sockets = OpenSockets(server.pid());
  // "admin:s3cret" in Basic form.
  const std::string metrics =
      "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YWRtaW46czNjcmV0\r\n\r\n";

  RawConnection administrator(server.admin_port());
  ASSERT_TRUE(administrator.Send(metrics));
  ASSERT_EQ(administrator.ReadReply().status, 200);
  std::vector<UniqueFd> silent;
  ASSERT_TRUE(
      OpenSilentConnections(server.admin_port(), server.pid(), kMaxSocketsPerHandler - 1, silent));
  ASSERT_EQ(OpenSockets(server.pid()), idle_sockets + kMaxSocketsPerHandler);

  RawConnection newcomer(server.admin_port());
  ASSERT_TRUE(newcomer.Send(metrics));
  EXPECT_EQ(newcomer.ReadReply(milliseconds(10000)).status, 200);
  ASSERT_TRUE(administrator.Send(metrics));
  EXPECT_EQ(administrator.ReadReply(milliseconds(10000)).status, 200);
  EXPECT_TRUE(server.running());
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace vellod
