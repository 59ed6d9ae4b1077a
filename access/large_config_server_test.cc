// A large configuration end to end: 1,000 virtual hosts, 1,000 directory access entries, 200
// redirect rules and 100 aliases, on the real server. The host that a walk of the hosts reaches
// last and its deepest protected directory, whose entry a walk of the entries reaches last, answer
// as they do in a small configuration.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "access/access_test_util.h"
#include "base/message_numbers.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

std::string Numbered(const char* format, int number) {
  char text[128];
  std::snprintf(text, sizeof text, format, number);
  return text;
}

// The configuration's lists come before the virtual hosts, which take them from the main record.
std::string LargeConfiguration() {
  std::string config = "\n";
  for (int g = 0; g < 20; ++g) {
    config += Numbered("user_group group%03d\n", g);
    for (int u = 1; u <= 10; ++u) {
      config += Numbered("user%04d ", u) + Numbered("pass%04d\n", u);
    }
    config += "/user_group\n";
  }
  config += "dir_ctrl open\ndir_index yes\n/dir_ctrl\n";
  config += "dir_ctrl locked\ngroup group000\n/dir_ctrl\n";
  // The deepest protected directory first (walked last), then its open parents, then further
  // directories, every other one protected.
  config += "dir_access /deep/l1/l2/l3/l4/l5 locked\n";
  std::string parent;
  for (const char* part : {"deep", "l1", "l2", "l3", "l4"}) {
    parent += "/" + std::string(part);
    config += "dir_access " + parent + " open\n";
  }
  for (int i = 1; i <= 994; ++i) {
    config += Numbered("dir_access /area%04d ", i) + (i % 2 == 0 ? "locked\n" : "open\n");
  }
  for (int i = 1; i <= 200; ++i) {
    config += Numbered("redirect old%03d ", i) + Numbered("/moved%03d.html\n", i);
  }
  for (int i = 1; i <= 100; ++i) {
    config += Numbered("alias alias%03d %%QORDIR%%/aliased\n", i);
  }
  for (int i = 1; i <= 1000; ++i) {
    config += Numbered("virtualhost host%04d.test\ndoc_root %%QORDIR%%/htdocs\n/virtualhost\n", i);
  }
  return config;
}

class LargeConfigServerTest : public testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(install_.Path("/htdocs/deep/l1/l2/l3/l4/l5"));
    std::filesystem::create_directories(install_.Path("/htdocs/area0002"));
    std::filesystem::create_directories(install_.Path("/htdocs/area0003"));
    std::filesystem::create_directories(install_.Path("/aliased"));
    install_.WriteFile("/htdocs/deep/l1/l2/l3/l4/l5/page.html", "deepest");
    install_.WriteFile("/htdocs/area0002/page.html", "locked area");
    install_.WriteFile("/htdocs/area0003/page.html", "open area");
    install_.WriteFile("/aliased/page.html", "aliased");
    install_.WriteFile("/config/qorhttp.cfg",
                       install_.ReadFile("/config/qorhttp.cfg") + LargeConfiguration());
    ASSERT_TRUE(server_.Start());
    // Every line was taken: no unknown key, nested host block or unknown control.
    const std::string log = install_.ReadFile("/admin/qorserver.log");
    for (int number : {kMsgDirAccess, kMsgRedirect, kMsgVirtualHostNested, kMsgVirtualHostClose,
                       kMsgAlias, kMsgUnknownKey}) {
      EXPECT_EQ(CountLogMessages(log, number), 0) << number;
    }
  }

  // GET `target` from host `host` (with the server's port, as clients send it).
  HttpReply Ask(const std::string& target, const std::string& host,
                const std::string& credentials = "") {
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" +
                          std::to_string(server_.port()) + "\r\n";
    if (!credentials.empty()) {
      request += "Authorization: " + BasicAuthorization(credentials) + "\r\n";
    }
    return Exchange(server_.port(), request + "\r\n");
  }

  TestInstallation install_;
  TestServer server_{install_};
};

TEST_F(LargeConfigServerTest, TheLastHostAndItsDeepestProtectedDirectoryAnswerAsConfigured) {
  const std::string deepest = "/deep/l1/l2/l3/l4/l5/page.html";
  struct Case {
    const char* name;
    std::string target;
    std::string host;
    std::string credentials;
    int status;
    const char* body;
  };
  const Case kCases[] = {
      {"no credentials", deepest, "host0001.test", "", 401, nullptr},
      {"valid credentials", deepest, "host0001.test", "user0001:pass0001", 200, "deepest"},
      {"host and user in other case", deepest, "HOST0001.Test", "USER0007:pass0007", 200,
       "deepest"},
      {"wrong password", deepest, "host0001.test", "user0001:pass0002", 401, nullptr},
      {"the open parent", "/deep/l1/l2/l3/l4/", "host0001.test", "", 200, nullptr},
      {"a protected area", "/area0002/page.html", "host1000.test", "", 401, nullptr},
      {"an open area", "/area0003/page.html", "host0500.test", "", 200, "open area"},
      {"an alias", "/alias050/page.html", "host0001.test", "", 200, "aliased"},
      {"an unknown host is the main host", deepest, "nosuch.test", "", 401, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    HttpReply reply = Ask(c.target, c.host, c.credentials);
    EXPECT_EQ(reply.status, c.status);
    if (c.body != nullptr) {
      EXPECT_EQ(reply.body, c.body);
    }
  }
}

TEST_F(LargeConfigServerTest, TheOldestRedirectRuleOfTheLastHostStillRedirects) {
  HttpReply first = Ask("/old001/page.html", "host0001.test");
  EXPECT_EQ(first.status, 302);
  EXPECT_EQ(first.Header("Location"), "/moved001.html");
  HttpReply later = Ask("/OLD150/deeper/page.html", "host0001.test");
  EXPECT_EQ(later.status, 302);
  EXPECT_EQ(later.Header("Location"), "/moved150.html");
}

}  // namespace
}  // namespace vellod
