#include "response/peer_name_park.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/text.h"
#include "config/server_config.h"
#include "http/client_connection.h"
#include "http/parked_request.h"
#include "platform/files.h"
#include "response/dispatch_request.h"
#include "response/file_cache.h"
#include "response/name_resolver.h"
#include "response/reply_test_support.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

using Clock = std::chrono::steady_clock;
using Millis = std::chrono::milliseconds;

constexpr uint32_t kClient = 0x0200007f;  // 127.0.0.2

// The name service of these tests: one name, answered once `open` is set; every look-up counted.
// Held by a shared pointer, because the resolver's thread may outlive the test.
struct Dns {
  std::mutex lock;
  std::string name = "client.test";  // guarded by lock; empty: the address has none
  std::atomic<bool> open{true};
  std::atomic<int> asked{0};
};

// A host with domain_lookup, a file, and a connection from 127.0.0.2 over a socket pair.
class PeerNameParkTest : public ::testing::Test {
 protected:
  PeerNameParkTest() : table_(InstalledTable("vellod-test")) {
    host_.server_name = std::make_shared<ServerName>();
    host_.server_name->servername = "www.example.test";
    host_.reply_prefix = BuildReplyPrefix("vellod-test");
    CopyText(host_.doc_root, root_.path());
    host_.domain_lookup = 1;
    EXPECT_TRUE(WriteWholeFile(root_.path() + "/a.html", "A").ok());
    slot_.file_cache = &cache_;
    slot_.names = resolver_.get();
    Connect();
  }

  ~PeerNameParkTest() override { dns_->open = true; }

  static std::unique_ptr<NameResolver> MakeResolver(const std::shared_ptr<Dns>& dns) {
    return std::make_unique<NameResolver>(NameResolverLimits{}, [dns](uint32_t, std::string& name) {
      ++dns->asked;
      while (!dns->open) {
        std::this_thread::sleep_for(Millis(1));
      }
      std::lock_guard<std::mutex> hold(dns->lock);
      name = dns->name;
      return !name.empty();
    });
  }

  // A new connection of the same client, without a name yet.
  void Connect() {
    pair_ = SocketPair();
    connection_ = std::make_unique<ClientConnection>();
    connection_->port = 8080;
    connection_->peer_address = kClient;
    connection_->socket.Reset(::dup(pair_.server.get()));
  }

  // Dispatches `head` as the receive buffer holds it: the target, its query cut off by a zero,
  // then whatever else the buffer holds (a body).
  void Dispatch(uint8_t method, const std::string& target, const std::string& body = "",
                int body_remaining = 0) {
    buffer_ = target + '\0' + body;
    request_ = HttpRequest{};
    request_.method = method;
    request_.http11 = 1;
    request_.keep_alive = 1;
    request_.buffer = buffer_.data();
    request_.uri = buffer_.data();
    request_.received = static_cast<int>(buffer_.size());
    if (!body.empty() || body_remaining > 0) {
      request_.body = buffer_.data() + target.size() + 1;
      request_.content_length = static_cast<int>(body.size()) + body_remaining;
      request_.body_remaining = body_remaining;
    }
    DispatchRequest(host_, pair_.server.get(), request_, reply_area_, sizeof reply_area_, slot_,
                    *connection_);
  }

  // Resumes the parked request every millisecond, as its handler would every 20, until it is
  // answered (at most 10 s); false when it still waits.
  bool ResumeUntilAnswered() {
    auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      if (connection_->parked->Resume(std::span<char>(scratch_, sizeof scratch_)) ==
          ParkStep::kFinished) {
        return true;
      }
      std::this_thread::sleep_for(Millis(1));
    }
    return false;
  }

  // Whether the client has received anything yet.
  bool ClientHasBytes() {
    char byte;
    return ::recv(pair_.client.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
  }

  std::string PeerName() const {
    return connection_->peer_name != nullptr ? connection_->peer_name.get() : "(none)";
  }

  ServiceTable table_;
  TempDir root_;
  FileCache cache_;
  std::shared_ptr<Dns> dns_ = std::make_shared<Dns>();
  std::unique_ptr<NameResolver> resolver_ = MakeResolver(dns_);
  ServerConfig host_;
  TestHandlerContext slot_;
  SocketPair pair_;
  std::unique_ptr<ClientConnection> connection_;
  std::string buffer_;
  HttpRequest request_{};
  char reply_area_[kReplyReserve * 4];
  char scratch_[kReceiveBufferSize];
};

// The request waits on its connection while the name is looked up, outlives the receive buffer it
// came in, and is answered once the name is there; the next connection of the client finds the
// name in the cache and waits for nothing.
TEST_F(PeerNameParkTest, ARequestWaitsForItsClientsNameThenTheNameIsCached) {
  dns_->open = false;
  Dispatch(kHttpGet, "/a.html?x=1");
  ASSERT_NE(connection_->parked, nullptr);
  EXPECT_TRUE(connection_->parked->polled());
  EXPECT_EQ(connection_->parked->Resume(std::span<char>(scratch_, sizeof scratch_)),
            ParkStep::kWaiting);
  EXPECT_FALSE(ClientHasBytes());
  EXPECT_EQ(connection_->peer_name, nullptr);
  buffer_.assign(buffer_.size(), 'x');  // the handler's next request takes the receive buffer

  dns_->open = true;
  ASSERT_TRUE(ResumeUntilAnswered());
  EXPECT_TRUE(connection_->parked->keep_alive());
  EXPECT_EQ(PeerName(), "client.test");
  std::string reply = pair_.ReadAll();
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 200") << reply;
  EXPECT_EQ(BodyOf(reply), "A");

  Connect();
  Dispatch(kHttpGet, "/a.html");
  EXPECT_EQ(connection_->parked, nullptr);
  EXPECT_EQ(PeerName(), "client.test");
  EXPECT_EQ(request_.client_name, connection_->peer_name.get());
  EXPECT_EQ(BodyOf(pair_.ReadAll()), "A");
  EXPECT_EQ(dns_->asked.load(), 1);
}

TEST_F(PeerNameParkTest, WithoutDomainLookupNothingIsLookedUp) {
  host_.domain_lookup = 0;
  Dispatch(kHttpGet, "/a.html");
  EXPECT_EQ(connection_->parked, nullptr);
  EXPECT_EQ(connection_->peer_name, nullptr);
  EXPECT_EQ(BodyOf(pair_.ReadAll()), "A");
  EXPECT_EQ(dns_->asked.load(), 0);
}

// An address without a name gives the connection an empty name; a body still on the socket
// closes the connection after the reply, as it does for any request.
TEST_F(PeerNameParkTest, AClientWithoutANameGoesOnWithAnEmptyOne) {
  {
    std::lock_guard<std::mutex> hold(dns_->lock);
    dns_->name.clear();
  }
  Dispatch(kHttpPost, "/a.html", "k=", 5);
  ASSERT_NE(connection_->parked, nullptr);
  ASSERT_TRUE(ResumeUntilAnswered());
  EXPECT_FALSE(connection_->parked->keep_alive());
  EXPECT_EQ(PeerName(), "");
  EXPECT_EQ(BodyOf(pair_.ReadAll()), "A");
}

// A resolver that does not answer holds the request for kPeerNameWait, not longer; the connection
// then goes without a name, and its next request does not wait again.
TEST_F(PeerNameParkTest, ANameThatDoesNotComeIsWaitedForAShortTimeOnly) {
  dns_->open = false;
  auto start = Clock::now();
  Dispatch(kHttpGet, "/a.html");
  ASSERT_NE(connection_->parked, nullptr);
  ASSERT_TRUE(ResumeUntilAnswered());
  auto waited = std::chrono::duration_cast<Millis>(Clock::now() - start);
  EXPECT_GE(waited, kPeerNameWait);
  EXPECT_EQ(PeerName(), "");
  EXPECT_TRUE(connection_->parked->keep_alive());
  connection_->parked.reset();
  Dispatch(kHttpGet, "/a.html");
  EXPECT_EQ(connection_->parked, nullptr);
  std::string replies = pair_.ReadAll();
  EXPECT_NE(replies.find("HTTP/1.1 200"), replies.rfind("HTTP/1.1 200"));
}

// A PUT whose body is still arriving parks again once its name is known: the upload goes on
// inside the name's park and the file arrives whole.
TEST_F(PeerNameParkTest, AnUploadGoesOnInsideThePark) {
  DirControl open;
  host_.dir_access.PushFront(DirAccess{"/", &open});
  IndexConfiguration(host_);
  dns_->open = false;
  Dispatch(kHttpPut, "/up.txt", "abcd", 6);
  ASSERT_NE(connection_->parked, nullptr);
  dns_->open = true;
  auto until = Clock::now() + std::chrono::seconds(10);
  while (connection_->peer_name == nullptr && Clock::now() < until) {
    EXPECT_EQ(connection_->parked->Resume(std::span<char>(scratch_, sizeof scratch_)),
              ParkStep::kWaiting);  // the body has not come yet
    std::this_thread::sleep_for(Millis(1));
  }
  EXPECT_EQ(PeerName(), "client.test");
  EXPECT_FALSE(ClientHasBytes());
  ASSERT_EQ(::send(pair_.client.get(), "efghij", 6, 0), 6);
  ASSERT_TRUE(ResumeUntilAnswered());
  EXPECT_TRUE(connection_->parked->keep_alive());
  std::string reply = pair_.ReadAll();
  EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 201") << reply;  // a new file
  std::string content;
  ASSERT_TRUE(ReadWholeFile(root_.path() + "/up.txt", content).ok());
  EXPECT_EQ(content, "abcdefghij");
}

}  // namespace
}  // namespace vellod
