// Big file replies against the running server: a reader that takes its bytes slowly, or not at
// all, never holds the other clients of its handler.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/files.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

using Millis = std::chrono::milliseconds;

// More than the kernel buffers of both ends hold on loopback, so that a reader that stops reading
// leaves most of the reply in the server's hands.
constexpr size_t kHugeSize = size_t{48} << 20;

std::string Get(const std::string& target, const std::string& extra = "") {
  return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

class BigReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    htdocs_ = install_.Path("/htdocs");
    huge_ = PatternBytes(kHugeSize);
    ASSERT_TRUE(WriteWholeFile(htdocs_ + "/huge.bin", huge_).ok());
    ASSERT_TRUE(WriteWholeFile(htdocs_ + "/small.txt", "small").ok());
    // One handler: every client shares it.
    install_.SetConfigValue("/config/qorhttp.cfg", "handlers", "1");
  }

  TestInstallation install_;
  TestServer server_{install_};
  std::string htdocs_;
  std::string huge_;
};

TEST_F(BigReplyTest, AReaderThatWaitsHoldsNoOtherClient) {
  ASSERT_TRUE(server_.Start());
  RawConnection slow(server_.port());
  // The big reply, a range of it and a small file, pipelined; nothing is read yet.
  ASSERT_TRUE(slow.Send(Get("/huge.bin") + Get("/huge.bin", "Range: bytes=1000-2999999\r\n") +
                        Get("/small.txt")));
  std::this_thread::sleep_for(Millis(300));

  for (int i = 0; i < 3; ++i) {
    RawConnection other(server_.port());
    ASSERT_TRUE(other.Send(Get("/small.txt")));
    HttpReply reply = other.ReadReply(Millis(5000));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "small");
  }

  // The slow reader gets every byte in order, then the replies behind.
  HttpReply whole = slow.ReadReply(Millis(30000));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("Content-Length"), std::to_string(kHugeSize));
  EXPECT_TRUE(whole.body == huge_) << "body of " << whole.body.size() << " bytes differs";
  HttpReply range = slow.ReadReply(Millis(30000));
  EXPECT_EQ(range.status, 206);
  EXPECT_TRUE(range.body == huge_.substr(1000, 2999000));
  HttpReply small = slow.ReadReply();
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body, "small");
}

TEST_F(BigReplyTest, ACloseAfterTheLastByte) {
  ASSERT_TRUE(server_.Start());
  RawConnection client(server_.port());
  ASSERT_TRUE(client.Send(Get("/huge.bin", "Connection: close\r\n")));
  std::this_thread::sleep_for(Millis(200));
  HttpReply reply = client.ReadReply(Millis(30000));
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body == huge_);
  EXPECT_TRUE(client.WaitClosed());
}

// A reader that stops for longer than iotimeout is dropped: it gets what the buffers held and the
// close, and the handler is free.
TEST_F(BigReplyTest, AStalledReaderIsDropped) {
  install_.SetConfigValue("/config/qorhttp.cfg", "iotimeout", "1");
  ASSERT_TRUE(server_.Start());
  RawConnection stalled(server_.port());
  ASSERT_TRUE(stalled.Send(Get("/huge.bin")));
  std::this_thread::sleep_for(Millis(3500));
  std::string got = stalled.ReadFor(Millis(20000));  // ends at the close
  EXPECT_GT(got.size(), 0u);
  EXPECT_LT(got.size(), kHugeSize);
  EXPECT_EQ(Exchange(server_.port(), Get("/small.txt")).body, "small");
}

// A file cut while its reply is under way ends the reply with a close and message 1104.
TEST_F(BigReplyTest, AFileCutMidwayEndsTheConnection) {
  ASSERT_TRUE(server_.Start());
  RawConnection client(server_.port());
  ASSERT_TRUE(client.Send(Get("/huge.bin")));
  std::this_thread::sleep_for(Millis(300));
  ASSERT_EQ(::truncate((htdocs_ + "/huge.bin").c_str(), 1 << 20), 0);
  std::string got = client.ReadFor(Millis(20000));  // ends at the close
  EXPECT_LT(got.size(), kHugeSize);
  EXPECT_TRUE(server_.WaitForMessage(1104));
  EXPECT_EQ(Exchange(server_.port(), Get("/small.txt")).body, "small");
}

}  // namespace
}  // namespace vellod
