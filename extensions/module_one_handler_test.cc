// A module call holds up nobody: with one handler, the other clients are answered while an
// extension works.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "extensions/extensions_test_support.h"
#include "platform/files.h"

namespace vellod {
namespace {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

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

}  // namespace
}  // namespace vellod
