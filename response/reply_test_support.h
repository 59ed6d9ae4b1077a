#pragma once

// Helpers of the reply tests: a connected socket pair standing for client and server, and the
// installed error reply table as the service's table.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <string>
#include <utility>

#include "base/debug_dump.h"
#include "http/bandwidth_budget.h"
#include "platform/socket.h"
#include "platform/unique_fd.h"
#include "response/error_replies.h"
#include "response/handler_context.h"
#include "tests/support/test_installation.h"

namespace vellod {

// SocketPair
//
// `server` is what the reply writer sends on, `client` what the test reads from.
struct SocketPair {
  UniqueFd server;
  UniqueFd client;

  SocketPair() {
    IgnoreSigpipe();
    int ends[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    server.Reset(ends[0]);
    client.Reset(ends[1]);
  }

  // ReadAll() ends the server's sending side and returns every byte the client gets.
  std::string ReadAll() {
    ::shutdown(server.get(), SHUT_WR);
    return ReadUntilClosed();
  }

  // ReadUntilClosed() returns what the client gets until the server's side ends sending.
  std::string ReadUntilClosed() {
    std::string bytes;
    char chunk[4096];
    for (;;) {
      SysResult got = ReceiveSome(client.get(), chunk, sizeof chunk);
      if (!got.ok() || got.value == 0) {
        return bytes;
      }
      bytes.append(chunk, static_cast<size_t>(got.value));
    }
  }
};

// TestErrorReplies()
//
// The error tables the reply tests publish; every TestHandlerContext answers from them.
inline PublishedErrorReplies& TestErrorReplies() {
  static PublishedErrorReplies replies;
  return replies;
}

// TestHandlerContext
//
// A handler's context for the reply tests: the test error tables, a bandwidth budget without a
// limit and no debug dumps until a test sets them.
struct TestHandlerContext : HandlerContext {
  BandwidthBudget budget;
  DebugDump dump;
  TestHandlerContext() {
    error_replies = &TestErrorReplies();
    bandwidth = &budget;
    debug = &dump;
  }
};

// ServiceTable
//
// Makes a loaded table the tests' table while it lives, then puts the previous one back.
class ServiceTable {
 public:
  explicit ServiceTable(std::unique_ptr<ErrorReplyTable> table) : saved_(TestErrorReplies().get()) {
    TestErrorReplies().Publish(std::move(table));
  }
  ~ServiceTable() { TestErrorReplies().Restore(saved_); }
  ServiceTable(const ServiceTable&) = delete;
  ServiceTable& operator=(const ServiceTable&) = delete;

 private:
  const ErrorReplyTable* saved_;
};

// The installed table of the build, with `server_name` on its Server lines.
inline std::unique_ptr<ErrorReplyTable> InstalledTable(const std::string& server_name) {
  return LoadErrorReplies(PristineInstallDir(), server_name);
}

// The text between the reply's empty line and its end.
inline std::string BodyOf(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// The value of header line `name` (up to its CR LF, trailing blanks dropped), or "(none)".
inline std::string HeaderValue(const std::string& reply, const std::string& name) {
  std::string head = reply.substr(0, reply.find("\r\n\r\n") + 2);
  size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) {
    return "(none)";
  }
  at += name.size() + 4;
  std::string value = head.substr(at, head.find("\r\n", at) - at);
  return value.substr(0, value.find_last_not_of(' ') + 1);
}

}  // namespace vellod
