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
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();
  int idle_descriptors = OpenDescriptors(server.pid());

  // The first client is taken at once and is served while the others pile up.
  RawConnection first(server.port());
  ASSERT_TRUE(first.connected());
  std::vector<UniqueFd> crowd;
  for (int i = 0; i < kClients; ++i) {
    crowd.push_back(ConnectWithoutWaiting(server.port()));
  }
  ASSERT_TRUE(first.Send(kRequest));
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

}  // namespace
}  // namespace vellod
