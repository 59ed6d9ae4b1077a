// One handler serves every client: whatever one client makes the server wait for (a big reply it
// does not read, the bandwidth budget) is state of that client's connection, never a wait of the
// handler, so the other clients are answered meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/files.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

using Millis = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char kMainConfig[] = "/config/qorhttp.cfg";
constexpr int kOtherClients = 20;
// A reply that takes this long counts as held up; far above what a free handler needs, so that a
// loaded machine does not fail the test (the figure a run measured is printed).
constexpr Millis kHeldUp{2000};

std::string Get(const std::string& target) {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
}

class OneHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    install_.SetConfigValue(kMainConfig, "handlers", "1");
    ASSERT_TRUE(WriteWholeFile(install_.Path("/htdocs/small.txt"), "small").ok());
  }

  void WriteBig(const std::string& name, size_t size) {
    ASSERT_TRUE(WriteWholeFile(install_.Path("/htdocs/" + name), PatternBytes(size)).ok());
  }

  // Twenty other clients, one after the other on new connections, each get the small file;
  // returns the slowest answer.
  Millis ServeOthers() {
    Millis slowest{0};
    for (int i = 0; i < kOtherClients; ++i) {
      auto start = Clock::now();
      HttpReply reply = Exchange(server_.port(), Get("/small.txt"));
      auto took = std::chrono::duration_cast<Millis>(Clock::now() - start);
      EXPECT_EQ(reply.status, 200) << "client " << i;
      EXPECT_EQ(reply.body, "small") << "client " << i;
      slowest = std::max(slowest, took);
    }
    std::printf("slowest of %d other clients: %lld ms\n", kOtherClients,
                static_cast<long long>(slowest.count()));
    return slowest;
  }

  TestInstallation install_;
  TestServer server_{install_};
};

TEST_F(OneHandlerTest, AClientThatReadsNothingOfABigFileHoldsNobody) {
  WriteBig("big.bin", size_t{50} << 20);
  ASSERT_TRUE(server_.Start());
  RawConnection hog(server_.port());
  ASSERT_TRUE(hog.Send(Get("/big.bin")));
  std::this_thread::sleep_for(Millis(300));
  EXPECT_LT(ServeOthers(), kHeldUp);
  // The hog's reply is still under way, and whole once it reads.
  HttpReply reply = hog.ReadReply(Millis(60000));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body.size(), size_t{50} << 20);
}

TEST_F(OneHandlerTest, ABigReplyUnderTheBandwidthLimitHoldsNobody) {
  install_.SetConfigValue(kMainConfig, "limit_bandwidth", "100K");
  WriteBig("big.bin", size_t{4} << 20);
  ASSERT_TRUE(server_.Start());
  RawConnection reader(server_.port());
  ASSERT_TRUE(reader.Send(Get("/big.bin")));
  std::atomic<size_t> received{0};
  std::thread reading([&] {
    // The reader takes what comes for three seconds; at 100 KB a second the whole reply would
    // take forty.
    for (int i = 0; i < 15; ++i) {
      received += reader.ReadFor(Millis(200)).size();
    }
  });
  std::this_thread::sleep_for(Millis(500));
  EXPECT_LT(ServeOthers(), kHeldUp);
  reading.join();
  // The limit holds: in three seconds the big reply got about 300 KB of its 4 MiB.
  EXPECT_GT(received.load(), 100000u);
  EXPECT_LT(received.load(), 600000u);
}

}  // namespace
}  // namespace vellod
