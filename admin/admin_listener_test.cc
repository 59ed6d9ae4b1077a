#include "admin/admin_listener.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>

#include "base/run_state.h"
#include "tests/support/listener_support.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

TEST(AdminAddressTest, TheValueGivesHostAndPort) {
  struct Case {
    const char* value;
    const char* host;
    int port;
  };
  const Case kCases[] = {
      {"127.0.0.1:8081", "127.0.0.1", 8081},
      {"9000", "127.0.0.1", 9000},  // a bare port: this machine only
      {"64000", "127.0.0.1", 64000},
      {"64001", "127.0.0.1", 8080},  // above 64000
      {"70000", "127.0.0.1", 8080},
      {"-1", "127.0.0.1", 8080},  // below 0
      {"127.0.0.1:99999", "127.0.0.1", 8080},
      {"127.0.0.1", "127.0.0.1", 8080},  // a host without a port
      {"localhost:8082", "localhost", 8082},
      {"", "127.0.0.1", 0},  // nothing: the system chooses
      {"admin", "127.0.0.1", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    AdminAddress where = ParseAdminAddress(c.value);
    EXPECT_EQ(where.host, c.host);
    EXPECT_EQ(where.port, c.port);
  }
}

// The administration listener reads the administration file of its own installation directory.
class AdminListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    place_.install_dir = dir_.path();
    place_.run_state = &run_state_;
    place_.admin_port = &admin_port_;
  }

  void TearDown() override {
    if (ended_.valid()) {
      run_state_ = kShutdownRequested;
      ended_.wait();
    }
  }

  void WriteAdminFile(const std::string& listen) {
    dir_.Write("config/admin.cfg", "doc_root " + dir_.path() + "\nhttplisten " + listen + "\n");
  }

  TempDir dir_;
  MessageWaiter messages_;
  std::atomic<int> run_state_{kRunning};
  std::atomic<uint16_t> admin_port_{0};
  AdminPlace place_;
  std::future<void> ended_;
};

TEST_F(AdminListenerTest, WithoutItsFileThereIsNoAdministrationPort) {
  AdminListener(place_);  // returns at once
  EXPECT_EQ(admin_port_, 0);
  EXPECT_EQ(messages_.Count(kMsgConfigUnreadable), 0);
}

TEST_F(AdminListenerTest, ABusyPortEndsIt) {
  uint16_t busy = 0;
  UniqueFd blocker = Blocker(Loopback(), busy);
  WriteAdminFile("127.0.0.1:" + std::to_string(busy));
  AdminListener(place_);  // returns after the failed bind
  EXPECT_EQ(messages_.Count(kMsgBindHostFailed), 1);
  EXPECT_EQ(admin_port_, busy);
}

TEST_F(AdminListenerTest, AcceptsUntilShutdown) {
  uint16_t port = 0;
  Blocker(Loopback(), port);  // a port that was free a moment ago
  WriteAdminFile("127.0.0.1:" + std::to_string(port));
  ended_ = std::async(std::launch::async, [this] { AdminListener(place_); });
  UniqueFd client;
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!client.valid() && std::chrono::steady_clock::now() < deadline) {
    client = Connect(port);
    if (!client.valid()) {
      std::this_thread::sleep_for(milliseconds(20));
    }
  }
  ASSERT_TRUE(client.valid());

  // A restart of the HTTP service leaves it running; shutdown ends it.
  run_state_ = kRestartRequested;
  EXPECT_EQ(ended_.wait_for(milliseconds(1200)), std::future_status::timeout);
  run_state_ = kShutdownRequested;
  EXPECT_EQ(ended_.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(admin_port_, port);
}

}  // namespace
}  // namespace vellod
