#include "engine/handler_thread.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/http_date.h"
#include "base/message_log.h"
#include "base/run_state.h"
#include "base/text.h"
#include "config/server_config.h"
#include "engine/handler_pool.h"
#include "engine/handler_slot.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"
#include "response/file_cache.h"
#include "response/reply_test_support.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

constexpr int kReplyWaitMs = 5000;

// The test's end of one connection: what it sends and the replies it reads.
class Client {
 public:
  explicit Client(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      SysResult sent = SendSome(fd_.get(), bytes.data(), bytes.size());
      if (sent.value <= 0) {
        return;  // the server closed: the rest is not wanted
      }
      bytes.remove_prefix(static_cast<size_t>(sent.value));
    }
  }

  void SendInPieces(std::string_view bytes, size_t piece) {
    for (size_t at = 0; at < bytes.size(); at += piece) {
      Send(bytes.substr(at, piece));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // The next whole reply (header and its Content-Length body); empty when the connection closed
  // or nothing came in time.
  std::string Reply() {
    for (;;) {
      size_t end = inbox_.find("\r\n\r\n");
      if (end != std::string::npos) {
        size_t total = end + 4 + BodyLength(inbox_.substr(0, end));
        if (inbox_.size() >= total) {
          std::string reply = inbox_.substr(0, total);
          inbox_.erase(0, total);
          return reply;
        }
      }
      if (!Fill(kReplyWaitMs)) {
        return {};
      }
    }
  }

  // Nothing arrives and the connection stays open for `ms`.
  bool Quiet(int ms) { return !Fill(ms) && !closed_ && inbox_.empty(); }

  // The connection closes within `ms` without sending anything more.
  bool Closes(int ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!closed_ && std::chrono::steady_clock::now() < deadline) {
      Fill(100);
    }
    return closed_ && inbox_.empty();
  }

 private:
  static size_t BodyLength(const std::string& head) {
    size_t at = head.find("Content-Length:");
    return at == std::string::npos ? 0 : std::strtoul(head.c_str() + at + 15, nullptr, 10);
  }

  // One receive into the inbox; false on time-out or when the server closed.
  bool Fill(int ms) {
    PollEntry entry{fd_.get()};
    if (PollReadable(&entry, 1, ms).value <= 0) {
      return false;
    }
    char chunk[8192];
    SysResult got = ReceiveSome(fd_.get(), chunk, sizeof chunk);
    if (got.value <= 0) {
      closed_ = true;
      return false;
    }
    inbox_.append(chunk, static_cast<size_t>(got.value));
    return true;
  }

  UniqueFd fd_;
  std::string inbox_;
  bool closed_ = false;
};

std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

constexpr char kNotFound[] = "HTTP/1.1 404 Not Found";
constexpr char kNotImplemented[] = "HTTP/1.1 501 Not Implemented";
constexpr char kTrace[] = "TRACE / HTTP/1.1\r\nHost: h\r\n\r\n";

// One handler thread serving a slot of its own, with connections handed over from socket pairs.
class HandlerThreadTest : public testing::Test {
 protected:
  HandlerThreadTest() : table_(InstalledTable("vellod-test")) {
    IgnoreSigpipe();
    TheClock().Publish(std::time(nullptr));
  }

  ~HandlerThreadTest() override { Stop(); }

  void Start(int conn_timeout = 0, int iotimeout = 0) {
    std::string text = "doc_root " + dir_.path() + "\nconn_timeout " +
                       std::to_string(conn_timeout) + "\niotimeout " + std::to_string(iotimeout) +
                       "\n";
    config_ = LoadConfiguration(dir_.Write("qorhttp.cfg", text));
    slot_.config = config_;
    slot_.connection_pool = &pool_;
    slot_.run_state = &run_state_;
    slot_.receive_count = &receive_count_;
    slot_.load = &load_;
    slot_.context.error_replies = &TestErrorReplies();
    slot_.context.debug = &dump_;
    slot_.context.file_cache = &cache_;
    thread_ = std::thread(HandlerThread, std::ref(slot_));
  }

  void Stop() {
    if (thread_.joinable()) {
      run_state_ = kShutdownRequested;
      thread_.join();
      run_state_ = kRunning;
    }
  }

  // A new connection of the slot; `protocol` 0 is HTTP, others are greeting-only ports.
  Client Connect(uint8_t protocol = 0) {
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // The server's end is non-blocking, as an accepted socket is.
    EXPECT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
    PooledConnection connection = pool_.Take();
    connection->socket.Reset(ends[0]);
    connection->protocol = protocol;
    connection->session_value = -1;
    server_sockets_.push_back(ends[0]);
    EXPECT_TRUE(HandOver(slot_, std::move(connection)));
    return Client(ends[1]);
  }

  TempDir dir_;
  ServiceTable table_;
  std::shared_ptr<ServerConfig> config_;
  ConnectionPool pool_{10, 10};
  FileCache cache_;
  HandlerSlot slot_;
  std::atomic<int> run_state_{kRunning};
  std::atomic<int> receive_count_{0};
  HandlerLoad load_;
  DebugDump dump_;
  std::thread thread_;
  std::vector<int> server_sockets_;
};

TEST_F(HandlerThreadTest, RequestSentInSmallPieces) {
  Start();
  for (size_t piece : {3, 10}) {
    SCOPED_TRACE(piece);
    Client client = Connect();
    std::string path = "/pieces/of/" + std::to_string(piece);
    client.SendInPieces("GET " + path + " HTTP/1.1\r\nHost: here\r\nUser-Agent: t\r\n\r\n", piece);
    std::string reply = client.Reply();
    EXPECT_EQ(StatusLine(reply), kNotFound);
    EXPECT_NE(BodyOf(reply).find(path), std::string::npos) << reply;
  }
  EXPECT_EQ(slot_.context.stats.requests, 2);

  // Once its request is complete, a kept connection holds no buffer for unfinished bytes.
  dir_.Write("kept.txt", "kept");
  Client client = Connect();
  client.SendInPieces("GET /kept.txt HTTP/1.1\r\nHost: here\r\n\r\n", 5);
  EXPECT_EQ(BodyOf(client.Reply()), "kept");
  // The handler lets the buffer go before it counts the request, so reading the count orders the
  // look at the connection after it; the reply's way through the socket orders nothing between
  // the two threads.
  EXPECT_EQ(slot_.context.stats.requests, 3);
  std::lock_guard<std::recursive_mutex> hold(slot_.lock);
  ASSERT_NE(slot_.connection_list, nullptr);
  EXPECT_EQ(slot_.connection_list->pending, nullptr);
}

TEST_F(HandlerThreadTest, HeaderEndIsNeverTakenFromOlderBufferContents) {
  Start();
  Client client = Connect();
  // The TRACE and its reply leave header ends behind in the receive buffer.
  client.Send("TRACE / HTTP/1.1\r\nHost: h\r\nX-Pad: " + std::string(300, 'p') + "\r\n\r\n");
  EXPECT_EQ(StatusLine(client.Reply()), kNotImplemented);
  client.Send("GET /late HTTP/1.1\r\n");
  EXPECT_TRUE(client.Quiet(300));
  client.Send("Host: h\r\n\r\n");
  std::string reply = client.Reply();
  EXPECT_EQ(StatusLine(reply), kNotFound);
  EXPECT_NE(BodyOf(reply).find("/late"), std::string::npos);
}

TEST_F(HandlerThreadTest, PipelinedRequestsAreAnsweredInOrder) {
  Start();
  Client client = Connect();
  const std::string post = "POST /form HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
  client.Send(std::string(kTrace) + "TRACE /2 HTTP/1.1\r\nHost: h\r\n\r\n\r\n" + post);
  EXPECT_EQ(StatusLine(client.Reply()), kNotImplemented);
  EXPECT_EQ(StatusLine(client.Reply()), kNotImplemented);
  std::string reply = client.Reply();
  EXPECT_EQ(StatusLine(reply), kNotFound);
  EXPECT_NE(BodyOf(reply).find("/form"), std::string::npos);
  EXPECT_TRUE(client.Quiet(200));  // a 404 to a well-framed request keeps the connection
  EXPECT_EQ(slot_.context.stats.requests, 1);
  EXPECT_EQ(slot_.context.stats.bytes_received, post.size());
}

TEST_F(HandlerThreadTest, SlowClientDoesNotHoldUpTheOthers) {
  Start();
  Client slow = Connect();
  Client fast = Connect();
  slow.Send("GET /slow HTTP/1.1\r\nHo");
  fast.Send("GET /fast HTTP/1.1\r\nHost: h\r\n\r\n");
  std::string reply = fast.Reply();
  EXPECT_NE(BodyOf(reply).find("/fast"), std::string::npos) << reply;
  slow.Send("st: h\r\n\r\n");
  reply = slow.Reply();
  EXPECT_NE(BodyOf(reply).find("/slow"), std::string::npos) << reply;
}

// What becomes of a connection after what the client sent: the replies it gets, and whether the
// connection closes or stays (then a TRACE on it is still answered).
TEST_F(HandlerThreadTest, ConnectionFateByRequest) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> replies;
    bool closes;
  };
  const std::string n400 = "HTTP/1.1 400 Bad Request";
  const std::string n404 = kNotFound;
  const std::string n501 = kNotImplemented;
  const std::vector<Case> cases = {
      {"HTTP/1.0", "GET /old HTTP/1.0\r\n\r\n", {n404}, true},
      {"TRACE", kTrace, {n501}, false},
      {"OPTIONS", "OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", {"HTTP/1.1 200 OK"}, false},
      {"unknown method", "BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n", {n501}, false},
      {"lower-case method", "get / HTTP/1.1\r\nHost: h\r\n\r\n", {n501}, false},
      {"without Host", "GET / HTTP/1.1\r\n\r\n", {n400}, false},
      {"TLS hello", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03", 11), {n400}, true},
      {"garbage after G", "Gxq\x01\x02\xff\r\n\r\n", {n400}, true},
      {"zero bytes in the request line", std::string("GET \0\0\xff\r\n\r\n", 11), {n400}, true},
      {"request line without blank", "GETX\r\n\r\n", {n400}, true},
      {"TRACE announcing a body", "TRACE / HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab",
       {n501}, true},
      {"TRACE chunked",
       "TRACE / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       {n501},
       true},
      {"zero byte in a header value",
       std::string("TRACE / HTTP/1.1\r\nX: \0\r\nContent-Length: 20\r\n\r\n", 46) + kTrace,
       {n400},
       true},
      {"negative length", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: -4\r\n\r\nbody", {n400},
       true},
      {"length not a number", "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 4x\r\n\r\nbody",
       {n400}, true},
      {"length beyond int",
       "PUT /p HTTP/1.1\r\nHost: h\r\nContent-Length: 4294967300\r\n\r\nbody", {n400}, true},
      {"two lengths",
       "POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 4\r\nContent-Length: 3\r\n\r\nbody",
       {n400},
       true},
      {"POST without length", "POST /p HTTP/1.1\r\nHost: h\r\n\r\n", {"HTTP/1.1 411 Length Required"},
       true},
      {"header longer than the buffer",
       "GET / HTTP/1.1\r\nX-Long: " + std::string(kReceiveBufferSize, 'x'),
       {"HTTP/1.1 431 Request Header Fields Too Large"},
       true},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client = Connect();
    client.Send(c.bytes);
    for (const std::string& status : c.replies) {
      EXPECT_EQ(StatusLine(client.Reply()), status);
    }
    if (c.closes) {
      EXPECT_TRUE(client.Closes(kReplyWaitMs));
    } else {
      EXPECT_TRUE(client.Quiet(200));
      client.Send(kTrace);
      EXPECT_EQ(StatusLine(client.Reply()), n501);
    }
  }
  Stop();
  EXPECT_EQ(pool_.in_use(), 0);
}

TEST_F(HandlerThreadTest, BodyBeyondTheBufferIsLeftOnTheSocket) {
  Start();
  Client client = Connect();
  const std::string head = "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\n";
  std::thread writer([&] { client.Send(head + std::string(100000, 'b')); });
  std::string reply = client.Reply();
  writer.join();
  EXPECT_EQ(StatusLine(reply), kNotFound);
  EXPECT_EQ(slot_.context.stats.bytes_received,
            static_cast<uint64_t>(kReceiveBufferSize - kReplyReserve));
  EXPECT_TRUE(client.Closes(kReplyWaitMs));  // the rest of the body is not a next request
}

TEST_F(HandlerThreadTest, MultipartBodyEndsAtItsClosingLine) {
  Start();
  Client client = Connect();
  const std::string head =
      "POST /upload HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=b0und\r\n\r\n";
  const std::string body =
      "--b0und\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\ndata\r\n--b0und--\r\n";
  client.Send(head + body.substr(0, 20));
  EXPECT_TRUE(client.Quiet(200));
  client.Send(body.substr(20));
  EXPECT_EQ(StatusLine(client.Reply()), kNotFound);
  EXPECT_EQ(slot_.context.stats.bytes_received, head.size() + body.size());
}

TEST_F(HandlerThreadTest, GreetingPortDataIsIgnored) {
  Start();
  Client client = Connect(1);
  int before = receive_count_;
  client.Send("HELO client\r\n");
  EXPECT_TRUE(client.Quiet(300));
  client.Send(kTrace);
  EXPECT_TRUE(client.Quiet(300));
  EXPECT_GE(receive_count_ - before, 1);
  EXPECT_EQ(slot_.context.stats.requests, 0);
}

TEST_F(HandlerThreadTest, IdleConnectionsAreSwept) {
  load_.Reset(1);
  load_.bytes[0] = 7;
  Start(1);
  Client idle = Connect();
  EXPECT_TRUE(idle.Closes(4000));
  Stop();
  EXPECT_EQ(pool_.in_use(), 0);
  EXPECT_EQ(load_.bytes[0], 0);  // the close was reported to the listener
  load_.Reset(0);
}

// A handler that is never idle for a whole second still closes its idle connections.
TEST_F(HandlerThreadTest, IdleConnectionsAreSweptWhileOthersAreBusy) {
  Start(1);
  Client idle = Connect();
  Client busy = Connect();
  bool closed = false;
  for (int i = 0; i < 400 && !closed; ++i) {  // about 4 s of requests
    busy.Send(kTrace);
    EXPECT_EQ(StatusLine(busy.Reply()), kNotImplemented);
    closed = !idle.Quiet(10);
  }
  EXPECT_TRUE(closed);
}

TEST_F(HandlerThreadTest, UnfinishedRequestTimesOut) {
  Start(0, 1);
  Client waiting = Connect();
  Client unfinished = Connect();
  unfinished.Send("GET /never HTTP/1.1\r\nHost: h\r\n");
  EXPECT_TRUE(unfinished.Closes(4000));
  EXPECT_TRUE(waiting.Quiet(100));  // without conn_timeout an idle connection stays
  waiting.Send(kTrace);
  EXPECT_EQ(StatusLine(waiting.Reply()), kNotImplemented);
}

// A client that sends its request a byte at a time never finishes it: it is dropped after
// iotimeout although its bytes keep coming, so the drop falls on a wait that reported its socket
// (the record it frees must not get a turn afterwards).
TEST_F(HandlerThreadTest, TrickledRequestTimesOut) {
  MessageCapture capture;
  Start(0, 1);
  Client trickle = Connect();
  trickle.Send("GET /never HTTP/1.1\r\nHost: h\r\n");
  bool dropped = false;
  for (int i = 0; i < 5000 && !dropped; ++i) {
    trickle.Send("X");
    dropped = !trickle.Quiet(1);
  }
  EXPECT_TRUE(dropped);
  Client other = Connect();
  other.Send(kTrace);
  EXPECT_EQ(StatusLine(other.Reply()), kNotImplemented);
  Stop();
  EXPECT_EQ(pool_.in_use(), 0);
  EXPECT_EQ(capture.Count(1112), 0);  // no second receive or close on the dropped socket
}

TEST_F(HandlerThreadTest, StopClosesEveryConnection) {
  Start();
  Client first = Connect();
  Client second = Connect();
  first.Send("GET /half");
  EXPECT_TRUE(first.Quiet(100));
  Stop();
  EXPECT_TRUE(first.Closes(1000));
  EXPECT_TRUE(second.Closes(1000));
  EXPECT_EQ(pool_.in_use(), 0);
  EXPECT_EQ(slot_.connections, 0);
  EXPECT_EQ(slot_.receive_buffer, nullptr);
}

// A request line without a target is refused by the framing, answered and closed; the parser
// never meets it, so no failure is reported.
TEST_F(HandlerThreadTest, RequestLineWithoutTargetIsRefused) {
  MessageCapture capture;
  Start();
  Client client = Connect();
  client.Send("GET\r\nHost: h\r\n\r\n");
  EXPECT_EQ(StatusLine(client.Reply()), "HTTP/1.1 400 Bad Request");
  EXPECT_TRUE(client.Closes(kReplyWaitMs));
  Stop();
  EXPECT_EQ(capture.Count(kMsgReport), 0);
}

TEST_F(HandlerThreadTest, DebugDumpHidesAuthorization) {
  const std::string dump_file = dir_.path() + "/temp.txt";
  dump_.file = dump_file;
  const std::string request = "GET /d HTTP/1.1\r\nHost: h\r\nAuthorization: Basic c2VjcmV0\r\n\r\n";
  const std::string hidden = "GET /d HTTP/1.1\r\nHost: h\r\nAuthorization: [hidden]";
  for (int level : {1, -4}) {
    SCOPED_TRACE(level);
    // The level is set before the handler runs, as the server's start sets it.
    dump_.level = static_cast<int8_t>(level);
    Start();
    Client client = Connect();
    client.Send(request);
    EXPECT_EQ(StatusLine(client.Reply()), kNotFound);
    std::string dump;
    ASSERT_TRUE(ReadWholeFile(dump_file, dump).ok());
    std::string expected = level > 0 ? "\r\n---Request Header on socket " +
                                           std::to_string(server_sockets_.back()) + " -----\r\n"
                                     : std::to_string(request.size()) + ";";
    expected += hidden + std::string(1, '\0') + "\n\r\n";
    EXPECT_EQ(dump, expected);
    EXPECT_EQ(dump.find("c2VjcmV0"), std::string::npos);
    Stop();
    WriteWholeFile(dump_file, "");
  }
  dump_.level = 0;
  dump_.file.clear();
}

}  // namespace
}  // namespace vellod
