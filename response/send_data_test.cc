/*
 * Drives the send paths over socket pairs and checks what the client end receives. It covers
 * queued output order, the greeting path, a closed peer, the budget's Take(), the rate of a
 * limited reply, one budget shared by two connections, chunk framing, reply parts and the debug
 * dump. DrainUntilEmpty() stands in for the handler's loop, and readers run on their own threads
 * so that the server end's buffer keeps emptying.
 */
#include "response/send_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "http/client_connection.h"
#include "platform/files.h"
#include "response/clock_thread.h"
#include "response/reply_test_support.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

using Clock = std::chrono::steady_clock;

class SendDataTest : public ::testing::Test {
 protected:
  TestHandlerContext ctx_;  // the bandwidth budget and debug settings the sends see
};

// Receives `expected` bytes on `socket`, noting when each piece arrived.
struct Arrival {
  Clock::time_point at;
  size_t bytes;
};
// Reads until `expected` bytes arrive, the peer closes or an error occurs, noting each read's time
// for the rate checks. `progress` lets two readers add to one shared total.
std::vector<Arrival> Receive(int socket, size_t expected, std::atomic<size_t>* progress) {
  std::vector<Arrival> arrivals;
  size_t total = 0;
  char chunk[65536];
  while (total < expected) {
    SysResult got = ReceiveSome(socket, chunk, sizeof chunk);
    if (!got.ok() || got.value == 0) {
      break;
    }
    total += static_cast<size_t>(got.value);
    arrivals.push_back({Clock::now(), static_cast<size_t>(got.value)});
    if (progress != nullptr) {
      *progress += static_cast<size_t>(got.value);
    }
  }
  return arrivals;
}

bool WaitFor(const std::atomic<size_t>& value, size_t wanted) {
  for (int i = 0; i < 500 && value.load() < wanted; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Polls up to 500 times at 10 ms, about five seconds. Only an exact match is true, so bytes
  // beyond the wanted total fail as well.
  return value.load() == wanted;
}

// Plays the handler's loop for one connection: drains its output until it is empty, waiting a
// moment whenever the socket or the budget has no room. False when the output did not go.
bool DrainUntilEmpty(HandlerContext& slot, ClientConnection& connection) {
  // Runs at most 3000 turns, pausing 2 ms whenever a drain stops short of done, some six seconds
  // of waiting. A failed socket or file ends it at once.
  for (int i = 0; i < 3000 && !connection.output.empty(); ++i) {
    int error = 0;
    DrainStep step = DrainOutput(slot, connection, error);
    if (step == DrainStep::kSendFailed || step == DrainStep::kFileFailed) {
      return false;
    }
    if (step != DrainStep::kDone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  return connection.output.empty();
}

TEST_F(SendDataTest, WhatTheSocketCannotTakeWaitsInTheConnectionInOrder) {
  SocketPair pair;
  TestHandlerContext slot;
  ClientConnection connection;
  // The connection gets its own descriptor for the same socket, so the pair and the connection
  // each hold one.
  connection.socket.Reset(::dup(pair.server.get()));
  // Far more than a socket buffer holds: the rest waits in the connection's output.
  std::string big(3 << 20, 'b');
  // Every 4093rd byte gets a letter, so lost or reordered pieces change the content, not only the
  // length.
  for (size_t i = 0; i < big.size(); i += 4093) {
    big[i] = static_cast<char>('a' + i % 26);
  }
  EXPECT_EQ(
      SendData(pair.server.get(), big.data(), static_cast<int>(big.size()), &slot, &connection),
      static_cast<int>(big.size()));
  EXPECT_FALSE(connection.output.empty());
  // Bytes sent meanwhile wait behind the queued ones, however much room the socket has.
  std::string received;
  std::thread reader([&] { received = pair.ReadUntilClosed(); });
  // By now the reader is emptying the socket buffer, so "tail" could go straight out. It must
  // still wait behind the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SendData(pair.server.get(), "tail", 4, &slot, &connection);
  EXPECT_TRUE(DrainUntilEmpty(slot, connection));
  ::shutdown(pair.server.get(), SHUT_WR);
  reader.join();
  EXPECT_TRUE(received == big + "tail");
  // One reply is counted per SendData() call, and every byte once as it left: 3 MiB plus 4.
  EXPECT_EQ(slot.stats.replies.load(), 2);
  EXPECT_EQ(slot.stats.bytes_sent.load(), big.size() + 4);
}

TEST_F(SendDataTest, WithoutAConnectionTheBytesLeaveWholeOrFail) {
  SocketPair pair;
  SendData(pair.server.get(), "greeting", 8, nullptr, nullptr);  // no slot: nothing counted
  EXPECT_EQ(pair.ReadAll(), "greeting");
}

TEST_F(SendDataTest, AClosedPeerThrowsSendFailure) {
  SocketPair pair;
  TestHandlerContext slot;
  pair.client.Reset();
  try {
    // Without a connection this takes the greeting path. With the client end closed the send
    // fails, and neither the reply nor any byte is counted.
    SendData(pair.server.get(), "lost", 4, &slot, nullptr);
    ADD_FAILURE() << "no SendFailure";
  } catch (const SendFailure& failure) {
    EXPECT_EQ(failure.code, 2);
  }
  EXPECT_EQ(slot.stats.replies.load(), 0);
  EXPECT_EQ(slot.stats.bytes_sent.load(), 0u);
}

TEST_F(SendDataTest, TakeBandwidthGrantsWhatIsLeft) {
  struct Case {
    int budget;
    int wanted;
    int granted;
    int left;
  };
  // Take() grants the smaller of budget and request and leaves the rest, and a zero or negative
  // request gets 0. Example: with a budget of 700 and 900 wanted, 700 is granted and 0 left.
  constexpr Case kCases[] = {
      {1000, 300, 300, 700}, {700, 900, 700, 0}, {0, 10, 0, 0}, {50, 0, 0, 50}, {50, -5, 0, 50},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.wanted);
    ctx_.budget.budget = c.budget;
    EXPECT_EQ(ctx_.budget.Take(c.wanted), c.granted);
    EXPECT_EQ(ctx_.budget.budget.load(), c.left);
  }

  // Many takers at once never get more than the budget, nor less.
  ctx_.budget.budget = 100000;
  std::atomic<int> granted{0};
  std::vector<std::thread> takers;
  // Four threads ask 79999 bytes each, 319996 in all, far beyond the 100000 budget. So an exact
  // total shows that no grant was lost or given twice.
  for (int t = 0; t < 4; ++t) {
    takers.emplace_back([&] {
      for (int i = 0; i < 40000; ++i) {
        granted += ctx_.budget.Take(1 + i % 3);
      }
    });
  }
  for (std::thread& taker : takers) {
    taker.join();
  }
  EXPECT_EQ(granted.load(), 100000);
  EXPECT_EQ(ctx_.budget.budget.load(), 0);
}

TEST_F(SendDataTest, ALimitedReplyLeavesAtTheLimitsRate) {
  SocketPair pair;
  ClientConnection connection;
  connection.socket.Reset(::dup(pair.server.get()));
  // The clock thread refills ctx_.budget, and std::jthread joins it when the test ends.
  std::jthread clock(ClockThread, std::ref(ctx_.budget), 1000, 0, std::function<void()>(),
                     std::function<void()>());
  // Waits up to a second for the first refill, so the send meets a budget instead of none.
  for (int i = 0; i < 500 && ctx_.budget.budget.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<Arrival> arrivals;
  std::thread reader([&] { arrivals = Receive(pair.client.get(), 2500, nullptr); });
  std::string reply(2500, 'r');
  SendData(pair.server.get(), reply.data(), 2500, &ctx_, &connection);
  // This tick's budget left at once; the rest waits for the clock without holding anyone.
  EXPECT_FALSE(connection.output.empty());
  EXPECT_TRUE(connection.waiting_budget);
  EXPECT_TRUE(DrainUntilEmpty(ctx_, connection));
  reader.join();

  // 2500 bytes at 1000 a second take two and a half seconds, and no second carries more than
  // its limit (and the piece of a tick that straddles its edge).
  ASSERT_FALSE(arrivals.empty());
  // The first tick's 1000 bytes leave at once and the later refills come a second apart, so the
  // 2500 bytes span about two seconds. 1800 ms leaves room for timing slack.
  EXPECT_GE(arrivals.back().at - arrivals.front().at, std::chrono::milliseconds(1800));
  for (size_t i = 0; i < arrivals.size(); ++i) {
    size_t in_second = 0;
    for (size_t j = i;
         j < arrivals.size() && arrivals[j].at - arrivals[i].at < std::chrono::milliseconds(1000);
         ++j) {
      in_second += arrivals[j].bytes;
    }
    EXPECT_LE(in_second, 1100u);
  }
}

TEST_F(SendDataTest, TwoSendersShareOneBudget) {
  // The limit makes Limited() true, and the empty budget means both sends must be held back whole.
  ctx_.budget.limit = 1000;
  ctx_.budget.budget = 0;
  SocketPair first;
  SocketPair second;
  ClientConnection connections[2];
  connections[0].socket.Reset(::dup(first.server.get()));
  connections[1].socket.Reset(::dup(second.server.get()));
  std::atomic<size_t> received{0};
  std::string reply(1500, 's');
  std::vector<std::thread> readers;
  for (SocketPair* pair : {&first, &second}) {
    readers.emplace_back([&, pair] { Receive(pair->client.get(), 1500, &received); });
  }
  for (ClientConnection& connection : connections) {
    SendData(connection.socket.get(), reply.data(), 1500, &ctx_, &connection);
  }
  EXPECT_EQ(received.load(), 0u);
  // This test plays the clock and the handler: each refill lets exactly one budget's bytes out,
  // whoever sends.
  for (size_t second_total : {1000u, 2000u, 3000u}) {
    ctx_.budget.budget = 1000;
    for (ClientConnection& connection : connections) {
      int error = 0;
      (void)DrainOutput(ctx_, connection, error);
    }
    EXPECT_TRUE(WaitFor(received, second_total)) << received.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(received.load(), second_total);
  }
  EXPECT_TRUE(connections[0].output.empty());
  EXPECT_TRUE(connections[1].output.empty());
  for (std::thread& thread : readers) {
    thread.join();
  }
}

TEST_F(SendDataTest, ChunksAreHexSizedAndFramed) {
  struct Case {
    int length;
    const char* size_line;
  };
  // 1024 is the largest chunk built in one buffer and 4000 takes the three-send path. Both must
  // frame alike.
  constexpr Case kCases[] = {{255, "ff\r\n"}, {1, "1\r\n"}, {1024, "400\r\n"}, {4000, "fa0\r\n"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    SocketPair pair;
    std::string data(static_cast<size_t>(c.length), 'c');
    EXPECT_EQ(SendChunk(pair.server.get(), data.data(), c.length, &ctx_, nullptr), 0);
    EXPECT_EQ(pair.ReadAll(), c.size_line + data + "\r\n");
  }
}

TEST_F(SendDataTest, ReplyPartsFollowTheChunkedHeader) {
  struct Case {
    bool http11;
    bool keep_alive;
    const char* expected;
    bool keep_alive_after;
  };
  constexpr Case kCases[] = {
      {true, true,
       "HTTP/1.1 200 OK\r\nServer: vellod-test\r\nContent-Type: text/html\r\nConnection: "
       "Keep-Alive\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n6\r\nsecond\r\n0\r\n\r\n",
       true},
      {true, false,
       "HTTP/1.1 200 OK\r\nServer: vellod-test\r\nContent-Type: text/html\r\n"
       "Transfer-Encoding: chunked\r\n\r\n5\r\nfirst\r\n6\r\nsecond\r\n0\r\n\r\n",
       false},
      // Without chunks only the closed connection ends the body.
      {false, true,
       "HTTP/1.1 200 OK\r\nServer: vellod-test\r\nContent-Type: text/html\r\n\r\n"
       "firstsecond\r\n\r\n",
       false},
  };
  char first[] = "first";
  char empty[] = "";
  char second[] = "second";
  // The empty middle part must not become a chunk, or it would end the body early. In the HTTP/1.0
  // case it adds nothing.
  ReplyPart parts[] = {{5, 0, first}, {0, 0, empty}, {6, 0, second}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected);
    SocketPair pair;
    TestHandlerContext slot;
    // A value-initialized request has an empty date, so no Date line appears.
    HttpRequest request{};
    request.http11 = c.http11 ? 1 : 0;
    request.keep_alive = c.keep_alive ? 1 : 0;
    request.socket = pair.server.get();
    request.server_name = const_cast<char*>("vellod-test");
    request.parts = parts;
    request.part_count = 3;
    SendReplyParts(&slot, request, pair.server.get(), nullptr, true);
    EXPECT_EQ(pair.ReadAll(), c.expected);
    EXPECT_EQ(request.keep_alive != 0, c.keep_alive_after);
  }
}

TEST_F(SendDataTest, DebugDumpsBeforeSending) {
  constexpr std::string_view kReply = "HTTP/1.1 200 OK\r\nServer: x\r\n\r\nbody";
  struct Case {
    int level;
    std::string_view data;
    std::string_view dumped;  // after the socket line; "-" for no dump at all
  };
  // Level 1 dumps nothing. Level 2 dumps only a header up to its empty line, with "http" in any
  // case, and otherwise just the socket line. Level 3 dumps everything.
  const Case kCases[] = {
      {1, kReply, "-"},
      {2, kReply, "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n"},
      {2, "http/1.0 404 x\r\n\r\nrest", "http/1.0 404 x\r\n\r\n"},
      {2, "file bytes only", ""},
      {2, "HTTP/1.1 200 OK\r\nno end", ""},
      {3, kReply, kReply},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.data);
    // Each case gets a fresh directory, so its dump file starts empty.
    TempDir dir;
    std::string path = dir.path() + "/temp.txt";
    ctx_.dump.file = path;
    ctx_.dump.level = static_cast<int8_t>(c.level);
    SocketPair pair;
    ClientConnection connection;
    connection.socket.Reset(::dup(pair.server.get()));
    const std::string number = std::to_string(connection.socket.get());
    SendData(pair.server.get(), c.data.data(), static_cast<int>(c.data.size()), &ctx_, &connection);
    EXPECT_EQ(pair.ReadAll(), c.data);
    std::string dump;
    ReadWholeFile(path, dump);
    std::string expected = c.dumped == "-" ? ""
                                           : "\r\n---Reply Data on socket " + number +
                                                 " -----\r\n" + std::string(c.dumped);
    EXPECT_EQ(dump, expected);
  }
  // Without a connection the socket shows as 0; an unwritable dump file only skips the dump.
  TempDir dir;
  ctx_.dump.file = dir.path() + "/temp.txt";
  SocketPair pair;
  // Level 3 from the last case still holds, so all of "x" is dumped. Without a connection the
  // socket line shows 0.
  SendData(pair.server.get(), "x", 1, &ctx_, nullptr);
  std::string dump;
  ReadWholeFile(dir.path() + "/temp.txt", dump);
  EXPECT_EQ(dump, "\r\n---Reply Data on socket 0 -----\r\nx");
  // A file in a missing directory cannot be opened, yet "y" is still sent, so the client gets both
  // bytes.
  ctx_.dump.file = dir.path() + "/no/such/dir/temp.txt";
  SendData(pair.server.get(), "y", 1, &ctx_, nullptr);
  EXPECT_EQ(pair.ReadAll(), "xy");
}

}  // namespace
}  // namespace vellod
