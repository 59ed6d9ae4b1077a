// Request bodies that reach a module after its request was taken: chunked bodies of any size, cut
// into chunks of any size, and bodies whose client waited for "100 Continue". The module gets the
// body with its length known, before it runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <string>

#include "extensions/extensions_test_support.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

using Millis = std::chrono::milliseconds;

// `body` in the chunked coding, in chunks of the sizes of `sizes` (taken in turn), ended by the
// last chunk.
std::string Chunked(const std::string& body, std::initializer_list<size_t> sizes) {
  std::string coded;
  size_t at = 0;
  for (auto size = sizes.begin(); at < body.size();) {
    const size_t length = std::min(*size, body.size() - at);
    char line[32];
    std::snprintf(line, sizeof line, "%zx\r\n", length);
    coded += line;
    coded.append(body, at, length);
    coded += "\r\n";
    at += length;
    if (++size == sizes.end()) {
      size = sizes.begin();
    }
  }
  return coded + "0\r\n\r\n";
}

std::string ChunkedPost(const std::string& target) {
  return "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n\r\n";
}

class ModuleBodyServerTest : public ExtensionServerTest {
 protected:
  void SetUp() override {
    ExtensionServerTest::SetUp();
    ASSERT_TRUE(server_.Start());
  }
};

// curl -T - sends 64 KiB chunks; other clients send what they have. The extension echoes every
// byte, and the connection stays for the next request.
TEST_F(ModuleBodyServerTest, AChunkedPostReachesItsExtensionWhole) {
  struct Case {
    const char* name;
    std::string body;
    std::string coded;
  };
  const std::string mebibyte = PatternBytes(size_t{1} << 20);
  const Case cases[] = {
      {"1 MiB in chunks of 64 KiB", mebibyte, Chunked(mebibyte, {65536})},
      {"1 MiB in chunks of 1 to 97 bytes", mebibyte, Chunked(mebibyte, {1, 7, 97, 13, 64, 2})},
      {"within the request area", "hello, world", Chunked("hello, world", {5, 7})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection client(server_.port());
    ASSERT_TRUE(client.Send(ChunkedPost("/samples/post_echo.so") + c.coded));
    HttpReply reply = client.ReadReply(Millis(30000));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_TRUE(reply.body == c.body) << "echoed " << reply.body.size() << " bytes";
    ASSERT_TRUE(client.Send(Get("/samples/hello.so")));
    EXPECT_EQ(client.ReadReply().status, 200);
  }
  // curl sends what comes from a pipe chunked, after "100 Continue".
  TempDir dir;
  const std::string sent = dir.Write("sent.bin", mebibyte);
  const std::string echoed = dir.path() + "/echoed.bin";
  RunResult curl =
      RunProgram("cat " + sent + " | curl -s -S --max-time 20 -T - -X POST -o " + echoed +
                     " -w '%{http_code}' http://127.0.0.1:" + std::to_string(server_.port()) +
                     "/samples/post_echo.so",
                 "");
  EXPECT_EQ(curl.output, "200");
  EXPECT_TRUE(RunProgram("cmp -s " + sent + " " + echoed, "").exit_code == 0);
}

// A service module reads its body from the request record alone: it gets the whole body there,
// with nothing left on the socket, however the body came. A long body by length whose client
// waited for "100 Continue" comes as any long body by length: as far as the request area holds it,
// the rest left to the module.
TEST_F(ModuleBodyServerTest, AServiceModuleGetsItsBodyInTheRequest) {
  const std::string body = PatternBytes(200000);
  RawConnection chunked(server_.port());
  ASSERT_TRUE(chunked.Send(ChunkedPost("/svc/x?echo") + Chunked(body, {1000, 24000})));
  HttpReply whole = chunked.ReadReply(Millis(30000));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.Header("X-Body-Remaining"), "0");
  EXPECT_TRUE(whole.body == body) << "echoed " << whole.body.size() << " bytes";

  const std::string expect = "POST /svc/x?echo HTTP/1.1\r\nHost: localhost\r\nContent-Length: ";
  RawConnection waiting(server_.port());
  ASSERT_TRUE(waiting.Send(expect + "5\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(waiting.ReadReply().status, 100);
  ASSERT_TRUE(waiting.Send("hello"));
  HttpReply small = waiting.ReadReply();
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.Header("X-Body-Remaining"), "0");
  EXPECT_EQ(small.body, "hello");
  ASSERT_TRUE(waiting.Send(Get("/svc/x")));  // the connection stays
  EXPECT_EQ(waiting.ReadReply().status, 200);

  // (A little longer than the area: the server reads and drops what the module left before it
  // closes, so that the close does not reset the connection under the reply.)
  const std::string longer = PatternBytes(90000);
  RawConnection long_body(server_.port());
  ASSERT_TRUE(
      long_body.Send(expect + std::to_string(longer.size()) + "\r\nExpect: 100-continue\r\n\r\n"));
  EXPECT_EQ(long_body.ReadReply().status, 100);
  ASSERT_TRUE(long_body.Send(longer));
  HttpReply first_part = long_body.ReadReply(Millis(30000));
  ASSERT_EQ(first_part.status, 200);
  const size_t remaining = std::stoul(first_part.Header("X-Body-Remaining"));
  EXPECT_GT(remaining, 0u);
  EXPECT_EQ(first_part.body.size() + remaining, longer.size());
  EXPECT_TRUE(longer.starts_with(first_part.body));
  // The module left the rest unread: it is not taken for a next request.
  EXPECT_TRUE(long_body.WaitClosed());
}

// A chunked body beyond what a module may get is answered 413, with message 1125, and its
// connection closes; a chunk that does not follow the coding gets 400.
TEST_F(ModuleBodyServerTest, AChunkedBodyBeyondItsBoundOrBrokenIsRefused) {
  RawConnection client(server_.port());
  const std::string piece = PatternBytes(size_t{1} << 20);
  std::string coded = ChunkedPost("/samples/post_echo.so");
  for (int i = 0; i < 16; ++i) {
    coded += "100000\r\n" + piece + "\r\n";
  }
  coded += "1\r\nx\r\n";  // one byte beyond; the client then waits for the answer
  ASSERT_TRUE(client.Send(coded));
  HttpReply reply = client.ReadReply(Millis(30000));
  EXPECT_EQ(reply.status, 413);
  EXPECT_EQ(reply.Header("Connection"), "close");
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_EQ(CountLogMessages(server_.Log(), 1125), 1);

  RawConnection broken(server_.port());
  ASSERT_TRUE(broken.Send(ChunkedPost("/samples/post_echo.so") + "5\r\nhello\r\nzz\r\n"));
  EXPECT_EQ(broken.ReadReply().status, 400);
  EXPECT_TRUE(broken.WaitClosed());
  // The server goes on.
  EXPECT_EQ(Fetch("/samples/hello.so").status, 200);
}

class ModuleBodyTimeLimitTest : public ExtensionServerTest {
 protected:
  void SetUp() override {
    ExtensionServerTest::SetUp();
    install_.SetConfigValue(kMainConfig, "iotimeout", "2");
    ASSERT_TRUE(server_.Start());
  }
};

// A body that stops coming holds no module thread: its connection closes at the time limit, and a
// client that goes away meanwhile takes only its own request with it.
TEST_F(ModuleBodyTimeLimitTest, ABodyThatStopsComingClosesItsConnection) {
  const std::string head =
      "POST /samples/post_echo.so HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked\r\n"
      "Expect: 100-continue\r\n\r\n";
  RawConnection stalled(server_.port());
  ASSERT_TRUE(stalled.Send(head));
  EXPECT_EQ(stalled.ReadReply().status, 100);
  ASSERT_TRUE(stalled.Send("ffff\r\nonly this"));
  RawConnection gone(server_.port());
  ASSERT_TRUE(gone.Send(head));
  EXPECT_EQ(gone.ReadReply().status, 100);
  ASSERT_TRUE(gone.Send("ffff\r\nonly this"));
  gone.Close();
  EXPECT_EQ(Fetch("/samples/hello.so").status, 200);
  EXPECT_TRUE(stalled.WaitClosed(Millis(6000)));
  EXPECT_EQ(Fetch("/samples/hello.so").status, 200);
}

}  // namespace
}  // namespace vellod
