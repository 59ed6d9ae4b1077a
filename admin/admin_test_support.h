#pragma once

// A command runner for the administration's unit tests: an installation directory of its own
// registered as the administration context, and requests that go through the real parameter
// parser and reply writer to one end of a socket pair.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "admin/admin_commands.h"
#include "admin/admin_context.h"
#include "platform/files.h"
#include "response/dispatch_request.h"
#include "response/module_step.h"
#include "response/reply_test_support.h"
#include "tests/support/temp_dir.h"

namespace vellod {

// The address the site's pages are served from in these tests.
inline constexpr char kSiteHost[] = "127.0.0.1:8081";

// Percent-encodes every byte of `text` that a query value cannot hold as it stands.
inline std::string QueryValue(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '/' || c == '-' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// Dechunk()
//
// The body of a chunked reply body; `complete` tells whether its last chunk came.
inline std::string Dechunk(std::string_view body, bool& complete) {
  std::string out;
  complete = false;
  while (!body.empty()) {
    size_t line_end = body.find("\r\n");
    if (line_end == std::string_view::npos) {
      return out;
    }
    size_t size = std::stoul(std::string(body.substr(0, line_end)), nullptr, 16);
    if (size == 0) {
      complete = body.substr(line_end) == "\r\n\r\n";
      return out;
    }
    body.remove_prefix(line_end + 2);
    if (body.size() < size + 2 || body.substr(size, 2) != "\r\n") {
      return out;
    }
    out.append(body.substr(0, size));
    body.remove_prefix(size + 2);
  }
  return out;
}

// AdminReply
//
// What a command left: its status and the page (from the reply area for a complete reply, from
// the socket with its header for a reply sent by the command itself).
struct AdminReply {
  int status = 0;
  int flags = 0;
  std::string page;
};

class AdminCommandFixture : public ::testing::Test {
 protected:
  AdminCommandFixture() : table_(InstalledTable("vellod-test")) {
    std::filesystem::create_directories(install_.path() + "/config");
    AdminContext context;
    context.install_dir = install_.path();
    // The test's configuration, not owned: the test outlives every command.
    context.main_config = [this] {
      return std::shared_ptr<const ServerConfig>(std::shared_ptr<const void>(), main_config_);
    };
    context.snapshot = [this](ServiceSnapshot& s) { s = snapshot_; };
    context.request_restart = [this] {
      ++restarts_;
      restart_polls_ = 3;
    };
    context.restart_pending = [this] { return restart_polls_-- > 0; };
    SetAdminContext(std::move(context));
  }
  ~AdminCommandFixture() override { SetAdminContext(AdminContext{}); }

  void WriteConfig(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteWholeFile(ConfigPath(name), bytes).ok());
  }
  std::string ReadConfig(const std::string& name) {
    std::string bytes;
    (void)ReadWholeFile(ConfigPath(name), bytes);
    return bytes;
  }
  bool ConfigExists(const std::string& name) { return IsRegularFile(ConfigPath(name)); }
  std::string ConfigPath(const std::string& name) {
    return install_.path() + "/config/" + name;
  }

  // Runs the command of `query` ("p0=...&p1=..."), sent from the site's own page unless
  // `from_site` is false.
  AdminReply Run(const std::string& query, bool from_site = true, int area_size = 32768,
                 bool http11 = true) {
    buffer_ = query;
    referer_ = std::string("http://") + kSiteHost + "/hostpara.html";
    host_ = kSiteHost;
    area_ = std::make_unique<char[]>(static_cast<size_t>(area_size));
    request_ = HttpRequest{};
    request_.http11 = http11 ? 1 : 0;
    request_.keep_alive = 1;
    request_.socket = pair_.server.get();
    request_.query = buffer_.data();
    request_.reply = area_.get();
    request_.reply_room = area_size;
    if (from_site) {
      request_.referer = referer_.data();
      request_.host = host_.data();
    }
    ParseParameters(request_);
    AdminReply reply;
    reply.status = RunAdminCommand(request_, nullptr, nullptr);
    reply.flags = request_.param_count;
    if (reply.status == kStatusSentByModule) {
      reply.page = pair_.ReadAll();
      pair_ = SocketPair();
    } else if (reply.status == 200) {
      reply.page.assign(request_.reply, static_cast<size_t>(request_.reply_length));
    }
    return reply;
  }

  ServiceTable table_;
  TempDir install_;
  SocketPair pair_;
  std::string buffer_;
  std::string referer_;
  std::string host_;
  std::unique_ptr<char[]> area_;
  HttpRequest request_{};
  const ServerConfig* main_config_ = nullptr;
  ServiceSnapshot snapshot_;
  int restarts_ = 0;
  int restart_polls_ = 0;
};

}  // namespace vellod
