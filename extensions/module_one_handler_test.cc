// A module call holds up nobody: with one handler, the other clients are answered while an
// extension works.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extensions/extensions_test_support.h"
#include "platform/files.h"

namespace vellod {
namespace {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The CPU time the process has used so far, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t at = text.rfind(')');
  if (at == std::string::npos) {
    return -1;
  }
  // After the name: state, then 10 fields up to utime and stime (fields 14 and 15).
  std::istringstream rest(text.substr(at + 2));
  std::string field;
  long utime = 0;
  long stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) {
      utime = std::stol(field);
    } else if (i == 15) {
      stime = std::stol(field);
    }
  }
  return utime + stime;
}

TEST_F(ExtensionServerTest, WhileAnExtensionSleepsTwentyOtherClientsGetTheirFiles) {
  install_.SetConfigValue(kMainConfig, "handlers", "1");
  ASSERT_TRUE(WriteWholeFile(install_.Path("/htdocs/small.txt"), "small").ok());
  ASSERT_TRUE(server_.Start());
  RawConnection sleeper(server_.port());
  ASSERT_TRUE(sleeper.Send(Get("/test/test_isapi.so?sleep=3000")));
  std::this_thread::sleep_for(Millis(200));
  const auto begin = Clock::now();
  Millis slowest{0};
  for (int i = 0; i < 20; ++i) {
    auto start = Clock::now();
    HttpReply reply = Fetch("/small.txt");
    slowest = std::max(slowest, std::chrono::duration_cast<Millis>(Clock::now() - start));
    EXPECT_EQ(reply.body, "small") << "client " << i;
  }
  std::printf("slowest of 20 other clients: %lld ms\n", static_cast<long long>(slowest.count()));
  // All twenty were answered while the extension still slept.
  EXPECT_LT(Clock::now() - begin, Millis(2500));
  HttpReply slept = sleeper.ReadReply(Millis(10000));
  EXPECT_EQ(slept.body, "slept");
}

TEST_F(ExtensionServerTest, WhileAnExtensionSleepsOtherExtensionRequestsAreAnswered) {
  install_.SetConfigValue(kMainConfig, "handlers", "1");
  ASSERT_TRUE(server_.Start());
  RawConnection sleeper(server_.port());
  ASSERT_TRUE(sleeper.Send(Get("/test/test_isapi.so?sleep=3000")));
  std::this_thread::sleep_for(Millis(200));
  const auto begin = Clock::now();
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Fetch(i % 2 == 0 ? "/samples/hello.so" : "/svc/x").status, 200) << "client " << i;
  }
  // The module calls did not wait for the sleeping one.
  EXPECT_LT(Clock::now() - begin, Millis(2500));
  EXPECT_EQ(sleeper.ReadReply(Millis(10000)).body, "slept");
}

// Short calls run on the handler's thread and long ones move its loop on: a mix of both, from
// several clients at once, gets every reply right and in order on each connection.
TEST_F(ExtensionServerTest, LongAndShortCallsMixedOnOneHandlerAllGetTheirReplies) {
  install_.SetConfigValue(kMainConfig, "handlers", "1");
  ASSERT_TRUE(WriteWholeFile(install_.Path("/htdocs/small.txt"), "small").ok());
  ASSERT_TRUE(server_.Start());
  std::vector<std::thread> clients;
  std::vector<std::string> failures(12);
  for (int c = 0; c < 12; ++c) {
    clients.emplace_back([this, c, &failures] {
      RawConnection connection(server_.port());
      for (int i = 0; i < 8; ++i) {
        const int kind = (c + i) % 3;
        const std::string target = kind == 0   ? "/test/test_isapi.so?sleep=150"
                                   : kind == 1 ? "/samples/hello.so"
                                               : "/small.txt";
        if (!connection.Send(Get(target))) {
          failures[c] = "send failed";
          return;
        }
        HttpReply reply = connection.ReadReply(Millis(10000));
        const bool right = reply.status == 200 &&
                           (kind == 0   ? reply.body == "slept"
                            : kind == 1 ? reply.body.find("Hello") != std::string::npos
                                        : reply.body == "small");
        if (!right) {
          failures[c] = target + " answered " + std::to_string(reply.status) + ": " + reply.body;
          return;
        }
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  for (int c = 0; c < 12; ++c) {
    EXPECT_EQ(failures[c], "") << "client " << c;
  }
  EXPECT_EQ(Fetch("/small.txt").body, "small");
}

// A client that resets its connection while its extension works leaves the handler idle: the
// hang-up of a socket that waits for its call is reported once, not on every wait.
TEST_F(ExtensionServerTest, AClientThatResetsDuringACallCostsNoProcessorTime) {
  install_.SetConfigValue(kMainConfig, "handlers", "1");
  ASSERT_TRUE(server_.Start());
  {
    RawConnection sleeper(server_.port());
    ASSERT_TRUE(sleeper.Send(Get("/test/test_isapi.so?sleep=2500")));
    std::this_thread::sleep_for(Millis(200));
    linger reset{1, 0};
    ASSERT_EQ(setsockopt(sleeper.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  }
  std::this_thread::sleep_for(Millis(100));
  const long before = CpuTicks(server_.pid());
  std::this_thread::sleep_for(Millis(1500));
  const long used = CpuTicks(server_.pid()) - before;
  const long ticks_per_second = sysconf(_SC_CLK_TCK);
  std::printf("processor time used while the call slept: %ld of %ld ticks\n", used,
              ticks_per_second * 3 / 2);
  // A handler that spun on the hang-up would use the whole 1.5 s.
  EXPECT_LT(used, ticks_per_second / 2) << "ticks used while the call slept: " << used;
  EXPECT_EQ(Fetch("/samples/hello.so").status, 200);
}

}  // namespace
}  // namespace vellod
