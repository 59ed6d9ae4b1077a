#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/message_log.h"
#include "base/run_state.h"
#include "base/text.h"
#include "config/server_config.h"
#include "engine/handler_slot.h"
#include "engine/http_listener.h"
#include "engine/http_service.h"
#include "engine/listening_socket.h"
#include "http/listen_table.h"
#include "platform/socket.h"
#include "response/error_replies.h"
#include "tests/support/listener_support.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_installation.h"

namespace vellod {
namespace {

int ConnectionsOf(HttpService& service, int handler) {
  HandlerSlot& slot = *service.handlers[handler];
  std::lock_guard<std::recursive_mutex> hold(slot.lock);
  return slot.connections;
}

std::vector<int> Loads(HttpService& service) {
  std::vector<int> loads;
  for (size_t i = 0; i < service.handlers.size(); ++i) {
    loads.push_back(ConnectionsOf(service, static_cast<int>(i)));
  }
  return loads;
}

// The HTTP service as its start leaves it for the listener: a configuration, the handler table
// and the listening addresses. Everything is put back afterwards.
class HttpListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string path = dir_.Write("qorhttp.cfg", "doc_root " + dir_.path() + "\n");
    config_ = LoadConfiguration(path);
    ASSERT_EQ(TextOf(config_->doc_root), dir_.path());
    service_.run_state = &run_state_;
    service_.connection_count = &connection_count_;
    SetHandlers(2);
  }

  void TearDown() override { StopListener(); }

  void SetHandlers(int count) {
    service_.handlers.clear();
    for (int i = 0; i < count; ++i) {
      auto slot = std::make_unique<HandlerSlot>();
      slot->config = config_;
      slot->run_state = &run_state_;
      slot->load = &service_.handler_load;
      slot->context.index = i;
      slot->context.error_replies = &replies_;
      service_.handlers.push_back(std::move(slot));
    }
    service_.handler_load.Reset(count);
  }

  std::vector<int> Loads() { return vellod::Loads(service_); }

  ListenEntry& AddEntry(const char* host, uint16_t port, uint8_t protocol) {
    ListenTable& table = service_.listen_table;
    ListenEntry& entry = table.entries[table.count++];
    CopyText(entry.host, host);
    entry.port = port;
    entry.protocol = protocol;
    return entry;
  }

  void StartListener() {
    ended_ = std::async(std::launch::async, [this] { HttpListener(service_); });
  }

  // Whether the listener thread has ended within the patience of a test.
  bool Ended() { return ended_.wait_for(kPatience) == std::future_status::ready; }

  void StopListener() {
    if (ended_.valid()) {
      run_state_ = kRestartRequested;
      ended_.wait();
    }
  }

  TempDir dir_;
  MessageWaiter messages_;
  std::shared_ptr<ServerConfig> config_;
  PublishedErrorReplies replies_;
  std::atomic<int> run_state_{kRunning};
  std::atomic<int> connection_count_{0};
  HttpService service_;
  std::future<void> ended_;
};

TEST_F(HttpListenerTest, OpensItsAddressesAndReportsTheBoundPort) {
  ListenEntry& entry = AddEntry("127.0.0.1", 0, kProtocolHttp);
  StartListener();
  ASSERT_TRUE(messages_.WaitFor(kMsgListening));
  // Port 0 asked the system for a port; the entry and message 1406 show the one it gave.
  ASSERT_NE(entry.port, 0);
  EXPECT_TRUE(entry.socket.valid());
  EXPECT_EQ(entry.address, Loopback());
  EXPECT_EQ(LocalPort(entry.socket.get()), entry.port);
  EXPECT_EQ(messages_.Count(kMsgListening), 1);

  // Each accepted connection is counted.
  UniqueFd first = Connect(entry.port);
  UniqueFd second = Connect(entry.port);
  ASSERT_TRUE(first.valid());
  ASSERT_TRUE(second.valid());
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (connection_count_ < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(connection_count_, 2);

  // The listener notices the stop within its half-second poll and ends its handlers.
  run_state_ = kRestartRequested;
  EXPECT_TRUE(Ended());
  EXPECT_EQ(std::string(TextOf(service_.start_error)), "");
}

TEST_F(HttpListenerTest, ARequestReachesAHandlerAndIsAnswered) {
  replies_.Publish(LoadErrorReplies(PristineInstallDir(), "test"));
  ASSERT_NE(replies_.get(), nullptr);
  ListenEntry& entry = AddEntry("127.0.0.1", 0, kProtocolHttp);
  StartListener();
  ASSERT_TRUE(messages_.WaitFor(kMsgListening));
  UniqueFd client = Connect(entry.port);
  const std::string kRequest = "GET /nothing-here HTTP/1.1\r\nHost: test\r\n\r\n";
  ASSERT_EQ(::send(client.get(), kRequest.data(), kRequest.size(), 0),
            static_cast<ssize_t>(kRequest.size()));
  EXPECT_EQ(ReadLine(client.get(), kPatience), "HTTP/1.1 404 Not Found\r\n");

  // At the stop the handlers close the connections they still hold.
  run_state_ = kRestartRequested;
  EXPECT_TRUE(Ended());
  char rest[4096];
  ssize_t got = 0;
  do {
    got = ::recv(client.get(), rest, sizeof rest, 0);
  } while (got > 0);
  EXPECT_EQ(got, 0);
}

TEST_F(HttpListenerTest, ConnectionsGoToTheLeastLoadedHandler) {
  SetHandlers(3);
  ListenEntry& entry = AddEntry("127.0.0.1", 0, kProtocolHttp);
  StartListener();
  ASSERT_TRUE(messages_.WaitFor(kMsgListening));
  // Connections that stay go round the handlers: 0, 1, 2, 0.
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 4; ++i) {
    clients.push_back(Connect(entry.port));
    ASSERT_TRUE(Eventually([&] { return connection_count_ == i + 1; }));
  }
  ASSERT_TRUE(Eventually([this] {
    return Loads() == std::vector<int>{2, 1, 1};
  })) << ::testing::PrintToString(Loads());

  // Handler 1 loses its only connection: the next one is its.
  clients[1].Reset();
  ASSERT_TRUE(Eventually([this] { return ConnectionsOf(service_, 1) == 0; }));
  clients.push_back(Connect(entry.port));
  EXPECT_TRUE(Eventually([this] {
    return Loads() == std::vector<int>{2, 1, 1};
  })) << ::testing::PrintToString(Loads());
  EXPECT_EQ(connection_count_, 5);
}

// Whether the server closes `socket` within the patience of a test.
bool ClosedByPeer(int socket) {
  pollfd ready{socket, POLLIN, 0};
  char byte = 0;
  return ::poll(&ready, 1, static_cast<int>(milliseconds(kPatience).count())) == 1 &&
         ::recv(socket, &byte, 1, MSG_DONTWAIT) == 0;
}

// Handlers full of connections that are all busy (each with a request under way) hold the next
// clients, unaccepted, until one of their connections ends; then the handler that has room takes
// one of them.
TEST_F(HttpListenerTest, FullHandlersHoldTheNextClient) {
  ListenEntry& entry = AddEntry("127.0.0.1", 0, kProtocolHttp);
  StartListener();
  ASSERT_TRUE(messages_.WaitFor(kMsgListening));
  const int full = kHandlerHoldCount;
  std::vector<UniqueFd> clients;
  constexpr char kUnfinished[] = "GET / HTTP/1.1\r\n";
  for (int i = 0; i < 2 * full; ++i) {
    clients.push_back(Connect(entry.port));
    ASSERT_TRUE(clients.back().valid());
    ASSERT_EQ(::send(clients.back().get(), kUnfinished, sizeof kUnfinished - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof kUnfinished - 1));
  }
  ASSERT_TRUE(Eventually([this, full] {
    return Loads() == std::vector<int>{full, full};
  })) << ::testing::PrintToString(Loads());
  ASSERT_TRUE(Eventually([this, full] { return connection_count_ == 2 * full; }));

  // The next two clients, busy too, wait: nobody accepts them.
  for (int i = 0; i < 2; ++i) {
    clients.push_back(Connect(entry.port));
    ASSERT_EQ(::send(clients.back().get(), kUnfinished, sizeof kUnfinished - 1, MSG_NOSIGNAL),
              static_cast<ssize_t>(sizeof kUnfinished - 1));
  }
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(connection_count_, 2 * full);
  EXPECT_EQ(Loads(), (std::vector<int>{full, full}));

  // A connection of handler 0 or 1 ends: its handler takes one waiting client, the other waits on.
  clients[1].Reset();
  EXPECT_TRUE(Eventually([this, full] { return connection_count_ == 2 * full + 1; }));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(connection_count_, 2 * full + 1);
  EXPECT_EQ(Loads(), (std::vector<int>{full, full}));

  // Another ends: the last client is taken too.
  clients[2].Reset();
  EXPECT_TRUE(Eventually([this, full] { return connection_count_ == 2 * full + 2; }));
  EXPECT_EQ(Loads(), (std::vector<int>{full, full}));
}

// Handlers full of silent or idle connections do not hold the next client: each closes the
// connection it holds idle the longest, and the client is handed over at once.
TEST_F(HttpListenerTest, FullHandlersCloseTheirLongestIdleConnectionsForTheNextClient) {
  ListenEntry& entry = AddEntry("127.0.0.1", 0, kProtocolHttp);
  StartListener();
  ASSERT_TRUE(messages_.WaitFor(kMsgListening));
  const int full = kHandlerHoldCount;
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 2 * full; ++i) {
    clients.push_back(Connect(entry.port));
    ASSERT_TRUE(clients.back().valid());
    // A line end before any request leaves a client idle; it also brings the client past the
    // kernel's wait for first bytes at once, in the order of the connects.
    ASSERT_EQ(::send(clients.back().get(), "\r\n", 2, MSG_NOSIGNAL), 2);
  }
  ASSERT_TRUE(Eventually([this, full] {
    return Loads() == std::vector<int>{full, full};
  })) << ::testing::PrintToString(Loads());

  UniqueFd next = Connect(entry.port);
  ASSERT_EQ(::send(next.get(), "\r\n", 2, MSG_NOSIGNAL), 2);
  EXPECT_TRUE(Eventually([this, full] { return connection_count_ == 2 * full + 1; }));
  EXPECT_TRUE(ClosedByPeer(clients[0].get()));  // handler 0's oldest
  EXPECT_TRUE(ClosedByPeer(clients[1].get()));  // handler 1's oldest
  EXPECT_TRUE(Eventually([this, full] {
    std::vector<int> loads = Loads();
    return loads[0] + loads[1] == 2 * full - 1;
  })) << ::testing::PrintToString(Loads());
  pollfd open{next.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&open, 1, 300), 0);  // the newcomer stays
}

TEST_F(HttpListenerTest, GreetingPortsSendTheirBanners) {
  service_.banner_head[kProtocolSmtp] = "220 test ESMTP vellod";
  service_.banner_tail = "ready\r\n";
  service_.banner_head[kProtocolPop3] = "+OK test POP3 vellod ready";
  ListenEntry& http = AddEntry("127.0.0.1", 0, kProtocolHttp);
  ListenEntry& smtp = AddEntry("127.0.0.1", 0, kProtocolSmtp);
  ListenEntry& pop3 = AddEntry("127.0.0.1", 0, kProtocolPop3);
  ListenEntry& dbs = AddEntry("127.0.0.1", 0, kProtocolDbs);
  StartListener();
  // 1406 follows the opening of every entry, and only http entries are reported.
  ASSERT_TRUE(messages_.WaitFor(kMsgListening));
  EXPECT_EQ(messages_.Count(kMsgListening), 1);

  UniqueFd smtp_client = Connect(smtp.port);
  std::string greeting = ReadLine(smtp_client.get(), kPatience);
  EXPECT_TRUE(IsBanner(greeting, "220 test ESMTP vellod", " ready\r\n")) << greeting;
  UniqueFd pop3_client = Connect(pop3.port);
  greeting = ReadLine(pop3_client.get(), kPatience);
  EXPECT_TRUE(IsBanner(greeting, "+OK test POP3 vellod ready", "\r\n")) << greeting;

  // http and dbs clients are greeted with nothing.
  UniqueFd http_client = Connect(http.port);
  UniqueFd dbs_client = Connect(dbs.port);
  EXPECT_EQ(ReadLine(http_client.get(), milliseconds(300)), "");
  EXPECT_EQ(ReadLine(dbs_client.get(), milliseconds(300)), "");
}

TEST_F(HttpListenerTest, ABusyPortEndsTheListener) {
  struct Case {
    bool with_host;
    int message;
  };
  const Case kCases[] = {{true, kMsgBindHostFailed}, {false, kMsgBindFailed}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.with_host ? "with host" : "all addresses");
    uint16_t busy = 0;
    UniqueFd blocker = Blocker(c.with_host ? Loopback() : 0, busy);
    service_.listen_table.Clear();
    service_.start_error[0] = '\0';
    // A first address that opens, then the busy one.
    ListenEntry& fine = AddEntry("127.0.0.1", 0, kProtocolHttp);
    ListenEntry& taken = AddEntry(c.with_host ? "127.0.0.1" : "", busy, kProtocolHttp);
    int before = messages_.Count(c.message);
    StartListener();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(std::string(TextOf(service_.start_error)), "Error in binding listener socket");
    EXPECT_EQ(messages_.Count(c.message), before + 1);
    EXPECT_EQ(taken.port, 0);
    EXPECT_FALSE(taken.socket.valid());
    // A failed start keeps no port bound.
    EXPECT_FALSE(fine.socket.valid());
    EXPECT_EQ(messages_.Count(kMsgListening), 0);
    ended_ = {};
  }
}

TEST_F(HttpListenerTest, WithoutAddressesTheListenerEnds) {
  StartListener();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(std::string(TextOf(service_.start_error)), "No valid port specified");
  EXPECT_EQ(messages_.Count(kMsgNoValidPort), 1);
}

TEST_F(HttpListenerTest, AHostThatDoesNotResolveEndsTheListener) {
  CopyText(service_.start_error, "earlier");
  ListenEntry& entry = AddEntry("nowhere.invalid", 8080, kProtocolHttp);
  StartListener();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(messages_.Count(kMsgHostNotResolved), 1);
  // The lookup's message says it all; the reason is left as it was.
  EXPECT_EQ(std::string(TextOf(service_.start_error)), "earlier");
  EXPECT_EQ(entry.port, 0);
}

// The buffers stay the kernel's, which grows them with the connection: a fixed receive buffer of
// 20000 bytes halved the rate of 1 MiB uploads.
TEST(ListenerSocketTest, SetSocketOptionsGivesTheTimeOutsAndLeavesTheBuffersToTheKernel) {
  UniqueFd fresh;
  ASSERT_TRUE(OpenTcpSocket(fresh).ok());
  int kernel_buffer = 0;
  socklen_t kernel_length = sizeof kernel_buffer;
  ASSERT_EQ(::getsockopt(fresh.get(), SOL_SOCKET, SO_RCVBUF, &kernel_buffer, &kernel_length), 0);
  UniqueFd socket;
  ASSERT_TRUE(OpenTcpSocket(socket).ok());
  SetSocketOptions(socket.get(), 7);
  int reuse = 0;
  socklen_t length = sizeof reuse;
  ASSERT_EQ(::getsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
  EXPECT_NE(reuse, 0);
  int buffer = 0;
  length = sizeof buffer;
  ASSERT_EQ(::getsockopt(socket.get(), SOL_SOCKET, SO_RCVBUF, &buffer, &length), 0);
  EXPECT_EQ(buffer, kernel_buffer);
  timeval limit{};
  length = sizeof limit;
  ASSERT_EQ(::getsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, &length), 0);
  EXPECT_EQ(limit.tv_sec, 7);
  ASSERT_EQ(::getsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, &length), 0);
  EXPECT_EQ(limit.tv_sec, 7);

  // Accepted sockets carry the listening socket's options.
  ASSERT_TRUE(BindIpv4(socket.get(), Loopback(), 0).ok());
  ASSERT_TRUE(ListenOn(socket.get(), 4).ok());
  UniqueFd client = Connect(LocalPort(socket.get()));
  UniqueFd accepted;
  uint32_t peer = 0;
  ASSERT_TRUE(AcceptConnection(socket.get(), accepted, peer).ok());
  ASSERT_EQ(::getsockopt(accepted.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, &length), 0);
  EXPECT_EQ(limit.tv_sec, 7);
  length = sizeof buffer;
  ASSERT_EQ(::getsockopt(accepted.get(), SOL_SOCKET, SO_RCVBUF, &buffer, &length), 0);
  EXPECT_EQ(buffer, kernel_buffer);

  UniqueFd plain;
  length = sizeof limit;
  ASSERT_TRUE(OpenTcpSocket(plain).ok());
  SetSocketOptions(plain.get(), 0);
  ASSERT_EQ(::getsockopt(plain.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, &length), 0);
  EXPECT_EQ(limit.tv_sec, 0);
}

}  // namespace
}  // namespace vellod
