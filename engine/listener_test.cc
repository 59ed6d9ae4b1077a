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

#include "config/server_config.h"
#include "engine/handler_slot.h"
#include "engine/http_listener.h"
#include "http/listen_table.h"
#include "platform/socket.h"
#include "response/error_replies.h"
#include "base/message_log.h"
#include "server/server_state.h"
#include "base/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_installation.h"

namespace vellod {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Long enough that a loaded machine does not fail a test; a listener that hangs still fails it.
constexpr auto kPatience = seconds(5);

// MessageWaiter
//
// Records message numbers from any thread and lets the test wait for one.
class MessageWaiter {
 public:
  MessageWaiter() { SetMessageObserver(&Record, this); }
  ~MessageWaiter() { SetMessageObserver(nullptr, nullptr); }

  bool WaitFor(int number) {
    std::unique_lock<std::mutex> hold(lock_);
    return seen_.wait_for(hold, kPatience, [&] { return CountLocked(number) > 0; });
  }

  int Count(int number) {
    std::lock_guard<std::mutex> hold(lock_);
    return CountLocked(number);
  }

 private:
  static void Record(int number, std::string_view, void* context) {
    auto* self = static_cast<MessageWaiter*>(context);
    std::lock_guard<std::mutex> hold(self->lock_);
    self->numbers_.push_back(number);
    self->seen_.notify_all();
  }

  int CountLocked(int number) const {
    int n = 0;
    for (int seen : numbers_) {
      n += seen == number ? 1 : 0;
    }
    return n;
  }

  std::mutex lock_;
  std::condition_variable seen_;
  std::vector<int> numbers_;
};

UniqueFd Connect(uint16_t port) {
  UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(client.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    client.Reset();
  }
  return client;
}

// What the peer sends within `wait`, up to its first line feed.
std::string ReadLine(int socket, milliseconds wait) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (line.empty() || line.back() != '\n') {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{socket, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0) {
      break;
    }
    char byte = 0;
    if (::recv(socket, &byte, 1, 0) != 1) {
      break;
    }
    line.push_back(byte);
  }
  return line;
}

// Whether `text` is a banner date: "Sun, 06 Nov 1994 08:49:37 +1:0".
bool IsBannerDate(std::string_view text) {
  constexpr std::string_view kShape = "Aaa, 99 Aaa 9999 99:99:99 ";
  if (text.size() < kShape.size() + 4) {
    return false;
  }
  for (size_t i = 0; i < kShape.size(); ++i) {
    char c = text[i];
    bool fits = kShape[i] == 'A'   ? c >= 'A' && c <= 'Z'
                : kShape[i] == 'a' ? c >= 'a' && c <= 'z'
                : kShape[i] == '9' ? c >= '0' && c <= '9'
                                   : c == kShape[i];
    if (!fits) {
      return false;
    }
  }
  std::string_view zone = text.substr(kShape.size());
  size_t colon = zone.find(':');
  auto digits = [](std::string_view part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
  };
  return (zone[0] == '+' || zone[0] == '-') && colon != std::string_view::npos &&
         digits(zone.substr(1, colon - 1)) && digits(zone.substr(colon + 1));
}

// Whether `line` is `head`, a blank, a banner date and `tail`.
bool IsBanner(const std::string& line, const std::string& head, const std::string& tail) {
  if (line.size() < head.size() + 1 + tail.size() || line.compare(0, head.size(), head) != 0 ||
      line[head.size()] != ' ' || line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return false;
  }
  return IsBannerDate(
      std::string_view(line).substr(head.size() + 1, line.size() - head.size() - 1 - tail.size()));
}

// A listening socket that keeps a port busy.
UniqueFd Blocker(uint32_t address, uint16_t& port) {
  UniqueFd socket;
  EXPECT_TRUE(OpenTcpListener(address, 0, 4, socket, port).result.ok());
  return socket;
}

uint32_t Loopback() { return htonl(INADDR_LOOPBACK); }

// Waits until `condition` holds; false when it does not within the patience of a test.
template <typename Condition>
bool Eventually(Condition condition) {
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  return true;
}

int ConnectionsOf(int handler) {
  HandlerSlot& slot = *g_server.handlers[handler];
  std::lock_guard<std::recursive_mutex> hold(slot.lock);
  return slot.connections;
}

std::vector<int> Loads() {
  std::vector<int> loads;
  for (size_t i = 0; i < g_server.handlers.size(); ++i) {
    loads.push_back(ConnectionsOf(static_cast<int>(i)));
  }
  return loads;
}

// The HTTP service as its start leaves it for the listener: a configuration, the handler table
// and the listening addresses. Everything is put back afterwards.
class HttpListenerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string path = dir_.Write("qorhttp.cfg", "doc_root " + dir_.path() + "\n");
    g_server.config = LoadConfiguration(path);
    ASSERT_EQ(TextOf(g_server.config->doc_root), dir_.path());
    SetHandlers(2);
  }

  void TearDown() override {
    StopListener();
    g_server.listen_table.Clear();
    g_server.handlers.clear();
    g_server.handler_count = 0;
    g_server.handler_load.Reset(0);
    g_server.config.reset();
    g_server.error_replies.Publish(nullptr);
    for (std::string& head : g_server.banner_head) {
      head.clear();
    }
    g_server.banner_tail.clear();
    g_server.start_error[0] = '\0';
    g_server.connection_count = 0;
    g_server.run_state = kRunning;
  }

  void SetHandlers(int count) {
    g_server.handlers.clear();
    for (int i = 0; i < count; ++i) {
      auto slot = std::make_unique<HandlerSlot>();
      slot->index = i;
      slot->config = g_server.config.get();
      g_server.handlers.push_back(std::move(slot));
    }
    g_server.handler_count = count;
    g_server.handler_load.Reset(count);
  }

  ListenEntry& AddEntry(const char* host, uint16_t port, uint8_t protocol) {
    ListenTable& table = g_server.listen_table;
    ListenEntry& entry = table.entries[table.count++];
    CopyText(entry.host, host);
    entry.port = port;
    entry.protocol = protocol;
    return entry;
  }

  void StartListener() {
    ended_ = std::async(std::launch::async, [] { HttpListener(g_server.listen_table); });
  }

  // Whether the listener thread has ended within the patience of a test.
  bool Ended() { return ended_.wait_for(kPatience) == std::future_status::ready; }

  void StopListener() {
    if (ended_.valid()) {
      g_server.run_state = kRestartRequested;
      ended_.wait();
    }
  }

  TempDir dir_;
  MessageWaiter messages_;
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
  while (g_server.connection_count < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(g_server.connection_count, 2);

  // The listener notices the stop within its half-second poll and ends its handlers.
  g_server.run_state = kRestartRequested;
  EXPECT_TRUE(Ended());
  EXPECT_EQ(std::string(TextOf(g_server.start_error)), "");
}

TEST_F(HttpListenerTest, ARequestReachesAHandlerAndIsAnswered) {
  g_server.error_replies.Publish(LoadErrorReplies(BuildDir() + "/qor", "test"));
  ASSERT_NE(g_server.error_replies.get(), nullptr);
  ListenEntry& entry = AddEntry("127.0.0.1", 0, kProtocolHttp);
  StartListener();
  ASSERT_TRUE(messages_.WaitFor(kMsgListening));
  UniqueFd client = Connect(entry.port);
  const std::string kRequest = "GET /nothing-here HTTP/1.1\r\nHost: test\r\n\r\n";
  ASSERT_EQ(::send(client.get(), kRequest.data(), kRequest.size(), 0),
            static_cast<ssize_t>(kRequest.size()));
  EXPECT_EQ(ReadLine(client.get(), kPatience), "HTTP/1.1 404 Not Found\r\n");

  // At the stop the handlers close the connections they still hold.
  g_server.run_state = kRestartRequested;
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
    ASSERT_TRUE(Eventually([&] { return g_server.connection_count == i + 1; }));
  }
  ASSERT_TRUE(Eventually([] {
    return Loads() == std::vector<int>{2, 1, 1};
  })) << ::testing::PrintToString(Loads());

  // Handler 1 loses its only connection: the next one is its.
  clients[1].Reset();
  ASSERT_TRUE(Eventually([] { return ConnectionsOf(1) == 0; }));
  clients.push_back(Connect(entry.port));
  EXPECT_TRUE(Eventually([] {
    return Loads() == std::vector<int>{2, 1, 1};
  })) << ::testing::PrintToString(Loads());
  EXPECT_EQ(g_server.connection_count, 5);
}

TEST_F(HttpListenerTest, FullHandlersHoldTheNextClient) {
  ListenEntry& entry = AddEntry("127.0.0.1", 0, kProtocolHttp);
  StartListener();
  ASSERT_TRUE(messages_.WaitFor(kMsgListening));
  const int full = kHandlerHoldCount;
  // Clients go to handler 0 and 1 in turn; the odd ones are handler 1's.
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 2 * full; ++i) {
    clients.push_back(Connect(entry.port));
    ASSERT_TRUE(clients.back().valid());
  }
  ASSERT_TRUE(Eventually([full] {
    return Loads() == std::vector<int>{full, full};
  })) << ::testing::PrintToString(Loads());

  // The next client is accepted but held, and the one after it is not accepted at all.
  clients.push_back(Connect(entry.port));
  clients.push_back(Connect(entry.port));
  ASSERT_TRUE(Eventually([full] { return g_server.connection_count == 2 * full + 1; }));
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(g_server.connection_count, 2 * full + 1);
  EXPECT_EQ(Loads(), (std::vector<int>{full, full}));

  // Handler 1 drops one: the held client goes to the handler chosen for it, and the waiting one
  // is accepted for handler 1.
  clients[1].Reset();
  EXPECT_TRUE(Eventually([full] {
    return Loads() == std::vector<int>{full + 1, full};
  })) << ::testing::PrintToString(Loads());
  EXPECT_EQ(g_server.connection_count, 2 * full + 2);
}

TEST_F(HttpListenerTest, GreetingPortsSendTheirBanners) {
  g_server.banner_head[kProtocolSmtp] = "220 test ESMTP vellod";
  g_server.banner_tail = "ready\r\n";
  g_server.banner_head[kProtocolPop3] = "+OK test POP3 vellod ready";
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
    g_server.listen_table.Clear();
    g_server.start_error[0] = '\0';
    // A first address that opens, then the busy one.
    ListenEntry& fine = AddEntry("127.0.0.1", 0, kProtocolHttp);
    ListenEntry& taken = AddEntry(c.with_host ? "127.0.0.1" : "", busy, kProtocolHttp);
    int before = messages_.Count(c.message);
    StartListener();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(std::string(TextOf(g_server.start_error)), "Error in binding listener socket");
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
  EXPECT_EQ(std::string(TextOf(g_server.start_error)), "No valid port specified");
  EXPECT_EQ(messages_.Count(kMsgNoValidPort), 1);
}

TEST_F(HttpListenerTest, AHostThatDoesNotResolveEndsTheListener) {
  CopyText(g_server.start_error, "earlier");
  ListenEntry& entry = AddEntry("nowhere.invalid", 8080, kProtocolHttp);
  StartListener();
  ASSERT_TRUE(Ended());
  EXPECT_EQ(messages_.Count(kMsgHostNotResolved), 1);
  // The lookup's message says it all; the reason is left as it was.
  EXPECT_EQ(std::string(TextOf(g_server.start_error)), "earlier");
  EXPECT_EQ(entry.port, 0);
}

TEST(ListenerSocketTest, SetSocketOptionsGivesTheBuffersAndTimeOuts) {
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
  EXPECT_EQ(buffer, 40000);  // Linux reports twice the size asked for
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
  EXPECT_EQ(buffer, 40000);

  UniqueFd plain;
  length = sizeof limit;
  ASSERT_TRUE(OpenTcpSocket(plain).ok());
  SetSocketOptions(plain.get(), 0);
  ASSERT_EQ(::getsockopt(plain.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, &length), 0);
  EXPECT_EQ(limit.tv_sec, 0);
}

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
  void SetUp() override { CopyText(g_server.install_dir, dir_.path()); }

  void TearDown() override {
    if (ended_.valid()) {
      g_server.run_state = kShutdownRequested;
      ended_.wait();
    }
    g_server.install_dir[0] = '\0';
    g_server.admin_port = 0;
    g_server.run_state = kRunning;
  }

  void WriteAdminFile(const std::string& listen) {
    dir_.Write("config/admin.cfg", "doc_root " + dir_.path() + "\nhttplisten " + listen + "\n");
  }

  TempDir dir_;
  MessageWaiter messages_;
  std::future<void> ended_;
};

TEST_F(AdminListenerTest, WithoutItsFileThereIsNoAdministrationPort) {
  AdminListener();  // returns at once
  EXPECT_EQ(g_server.admin_port, 0);
  EXPECT_EQ(messages_.Count(kMsgConfigUnreadable), 0);
}

TEST_F(AdminListenerTest, ABusyPortEndsIt) {
  uint16_t busy = 0;
  UniqueFd blocker = Blocker(Loopback(), busy);
  WriteAdminFile("127.0.0.1:" + std::to_string(busy));
  AdminListener();  // returns after the failed bind
  EXPECT_EQ(messages_.Count(kMsgBindHostFailed), 1);
  EXPECT_EQ(g_server.admin_port, busy);
}

TEST_F(AdminListenerTest, AcceptsUntilShutdown) {
  uint16_t port = 0;
  Blocker(Loopback(), port);  // a port that was free a moment ago
  WriteAdminFile("127.0.0.1:" + std::to_string(port));
  ended_ = std::async(std::launch::async, [] { AdminListener(); });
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
  g_server.run_state = kRestartRequested;
  EXPECT_EQ(ended_.wait_for(milliseconds(1200)), std::future_status::timeout);
  g_server.run_state = kShutdownRequested;
  EXPECT_EQ(ended_.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(g_server.admin_port, port);
}

}  // namespace
}  // namespace vellod
