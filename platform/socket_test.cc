/*
 * Exercises the socket wrappers over loopback TCP. One test opens a listener on a kernel-chosen
 * port and checks that a second bind to that port fails. It then connects, polls, accepts,
 * exchanges bytes, times out a poll, and sees the peer close. A second test checks address text
 * conversion both ways and that the host name is not empty.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace vellod {
namespace {

// A blocking connect to 127.0.0.1. A failed connect is only recorded as a test failure, and the
// socket is returned either way.
UniqueFd ConnectLoopback(uint16_t port) {
  UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  return client;
}

TEST(SocketTest, ListenAcceptPollAndExchange) {
  // Must come before the sends at the end. Writing to a socket whose peer has closed would
  // otherwise raise SIGPIPE and end the test process.
  IgnoreSigpipe();
  UniqueFd listener;
  uint16_t port = 0;
  uint32_t loopback = 0;
  ASSERT_TRUE(ParseDottedAddress("127.0.0.1", loopback));
  // Port 0 lets the kernel pick a free port, which is written back into `port`. This is why the
  // next assertion expects it to be nonzero.
  ListenResult opened = OpenTcpListener(loopback, 0, 16, listener, port);
  ASSERT_TRUE(opened.result.ok()) << opened.result.error;
  ASSERT_NE(port, 0);

  // A second listener on the same port fails at bind.
  UniqueFd again;
  uint16_t unused = 0;
  ListenResult busy = OpenTcpListener(loopback, port, 16, again, unused);
  EXPECT_EQ(busy.stage, 2);
  EXPECT_EQ(busy.result.error, EADDRINUSE);
  EXPECT_FALSE(again.valid());

  // The connection completes into the listener's backlog before any accept, so the listener polls
  // readable.
  UniqueFd client = ConnectLoopback(port);
  PollEntry entry{listener.get()};
  ASSERT_EQ(PollReadable(&entry, 1, 2000).value, 1);
  EXPECT_TRUE(entry.ready);
  UniqueFd server;
  uint32_t peer = 0;
  ASSERT_TRUE(AcceptConnection(listener.get(), server, peer).ok());
  EXPECT_EQ(DottedAddress(peer), "127.0.0.1");
  EXPECT_EQ(PeerAddress(server.get()), peer);

  ASSERT_EQ(SendSome(client.get(), "hello", 5).value, 5);
  char data[16] = {};
  PollEntry readable{server.get()};
  ASSERT_EQ(PollReadable(&readable, 1, 2000).value, 1);
  ASSERT_EQ(ReceiveSome(server.get(), data, sizeof data).value, 5);
  EXPECT_EQ(std::string(data, 5), "hello");

  // Nothing more to read: the poll times out.
  EXPECT_EQ(PollReadable(&readable, 1, 10).value, 0);

  // The peer closes: the socket polls readable and the receive returns 0; a send to it fails
  // without killing the process.
  client.Reset();
  ASSERT_EQ(PollReadable(&readable, 1, 2000).value, 1);
  EXPECT_EQ(ReceiveSome(server.get(), data, sizeof data).value, 0);
  // The first sends after the peer closes can still succeed while the kernel buffers them, until
  // the peer's reset arrives. Up to 100 single bytes are therefore sent, stopping at the first
  // failure.
  SysResult sent{};
  for (int i = 0; i < 100 && sent.ok(); ++i) {
    sent = SendSome(server.get(), "x", 1);
  }
  EXPECT_FALSE(sent.ok());
}

// A three-part address and a host name are both rejected. Only four dotted numbers parse.
TEST(SocketTest, AddressTexts) {
  uint32_t address = 0;
  EXPECT_TRUE(ParseDottedAddress("10.1.2.3", address));
  EXPECT_EQ(DottedAddress(address), "10.1.2.3");
  EXPECT_FALSE(ParseDottedAddress("10.1.2", address));
  EXPECT_FALSE(ParseDottedAddress("www.example.org", address));
  EXPECT_FALSE(HostName().empty());
}

}  // namespace
}  // namespace vellod
