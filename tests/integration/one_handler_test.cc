// One handler serves every client: whatever one client makes the server wait for (a big reply it
// does not read, the bandwidth budget) is state of that client's connection, never a wait of the
// handler, so the other clients are answered meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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

// Uploads into /docs are open to anybody.
class OneHandlerUploadTest : public OneHandlerTest {
 protected:
  void SetUp() override {
    OneHandlerTest::SetUp();
    std::filesystem::create_directories(install_.Path("/htdocs/docs"));
    std::string config = install_.ReadFile(kMainConfig);
    config += "\ndir_ctrl open\n/dir_ctrl\ndir_access /docs open\n";
    install_.WriteFile(kMainConfig, config);
  }

  static std::string PutHead(const std::string& target, size_t length) {
    return "PUT " + target +
           " HTTP/1.1\r\nHost: localhost\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }
};

TEST_F(OneHandlerUploadTest, ABodyThatTricklesInHoldsNobodyAndArrivesWhole) {
  ASSERT_TRUE(server_.Start());
  const std::string body = PatternBytes(200000);  // more than the receive buffer holds
  RawConnection uploader(server_.port());
  ASSERT_TRUE(uploader.Send(PutHead("/docs/up.bin", body.size()) + body.substr(0, 70000)));
  std::thread trickle([&] {
    // The rest comes in small pieces over three seconds.
    for (size_t at = 70000; at < body.size(); at += 13000) {
      std::this_thread::sleep_for(Millis(300));
      uploader.Send(body.substr(at, 13000));
    }
  });
  EXPECT_LT(ServeOthers(), kHeldUp);
  trickle.join();
  HttpReply reply = uploader.ReadReply(Millis(10000));
  EXPECT_EQ(reply.status, 201);  // a new file
  EXPECT_NE(reply.body.find("/docs/up.bin was put successfully"), std::string::npos) << reply.body;
  EXPECT_TRUE(install_.ReadFile("/htdocs/docs/up.bin") == body);
  // The connection stays for its next request.
  ASSERT_TRUE(uploader.Send(Get("/small.txt")));
  EXPECT_EQ(uploader.ReadReply().body, "small");
}

// The body's time limit counts from its start: a client that keeps sending a byte now and then
// is dropped once the limit is over, and its part file goes with it.
TEST_F(OneHandlerUploadTest, ABodyThatNeverEndsIsDroppedAtItsTimeLimit) {
  install_.SetConfigValue(kMainConfig, "iotimeout", "2");
  ASSERT_TRUE(server_.Start());
  RawConnection uploader(server_.port());
  ASSERT_TRUE(uploader.Send(PutHead("/docs/slow.bin", 1000) + "x"));
  std::atomic<bool> dropped{false};
  std::thread trickle([&] {
    for (int i = 0; i < 40 && !dropped; ++i) {
      std::this_thread::sleep_for(Millis(250));
      if (!uploader.Send("y")) {
        dropped = true;
      }
    }
  });
  EXPECT_LT(ServeOthers(), kHeldUp);
  EXPECT_TRUE(uploader.WaitClosed(Millis(8000)));
  dropped = true;
  trickle.join();
  EXPECT_FALSE(std::filesystem::exists(install_.Path("/htdocs/docs/slow.bin")));
  for (const auto& entry : std::filesystem::directory_iterator(install_.Path("/htdocs/docs"))) {
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
  }
  EXPECT_EQ(Exchange(server_.port(), Get("/small.txt")).body, "small");
}

}  // namespace
}  // namespace vellod
