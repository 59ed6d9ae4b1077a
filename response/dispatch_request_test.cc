#include "response/dispatch_request.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "config/server_config.h"
#include "engine/handler_slot.h"
#include "response/reply_test_support.h"

namespace vellod {
namespace {

class DispatchRequestTest : public ::testing::Test {
 protected:
  DispatchRequestTest() : table_(InstalledTable("vellod-test")) {
    host_.server_name = std::make_shared<ServerName>();
    host_.server_name->servername = "www.example.test";
    connection_.port = 8080;
    connection_.peer_address = 0x0100007f;
    connection_.socket = pair_.server.get();
  }

  // Dispatches a request for `target` and returns what the client receives.
  std::string Dispatch(const char* target, bool keep_alive) {
    std::string copy = target;
    request_.uri = copy.data();
    request_.http11 = 1;
    request_.keep_alive = keep_alive ? 1 : 0;
    result_ = DispatchRequest(host_, pair_.server.get(), request_, reply_area_, sizeof reply_area_,
                              slot_, connection_);
    return pair_.ReadAll();
  }

  ServiceTable table_;
  SocketPair pair_;
  ServerConfig host_;
  HandlerSlot slot_;
  ClientConnection connection_;
  HttpRequest request_{};
  char reply_area_[kReplyReserve];
  int result_ = 0;
};

TEST_F(DispatchRequestTest, EveryRequestIsAnswered404WithItsEscapedPath) {
  std::string reply = Dispatch("/a<b>&\"c\".html?q=<script>", true);
  EXPECT_EQ(result_, 0);
  EXPECT_EQ(reply.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << reply;
  std::string body = BodyOf(reply);
  EXPECT_NE(body.find("<code>/a&lt;b&gt;&amp;&quot;c&quot;.html</code>"), std::string::npos)
      << body;
  EXPECT_EQ(body.find("script"), std::string::npos);
  EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(HeaderValue(reply, "Server"), "vellod-test");

  EXPECT_EQ(request_.status, 404);
  EXPECT_EQ(request_.reply_bytes, static_cast<int>(reply.size()));
  EXPECT_EQ(request_.keep_alive, 0);
  EXPECT_EQ(request_.server_port, 8080);
  EXPECT_EQ(request_.socket, pair_.server.get());
  EXPECT_STREQ(request_.server_name, "www.example.test");
  EXPECT_EQ(request_.client_address, 0x0100007fu);
  EXPECT_EQ(slot_.replies.load(), 1);
  EXPECT_EQ(slot_.bytes_sent.load(), reply.size());
}

TEST_F(DispatchRequestTest, AFailedSendEndsTheRequestWithMinusOne) {
  pair_.client.Reset();
  request_.uri = const_cast<char*>("/gone");
  request_.keep_alive = 1;
  int result = DispatchRequest(host_, pair_.server.get(), request_, reply_area_, sizeof reply_area_,
                               slot_, connection_);
  EXPECT_EQ(result, -1);
  EXPECT_EQ(request_.keep_alive, 0);
  EXPECT_EQ(slot_.replies.load(), 0);
}

}  // namespace
}  // namespace vellod
