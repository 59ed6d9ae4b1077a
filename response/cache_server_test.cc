// The file cache inside the running server: clients that GET, PUT and DELETE the same files at
// once, and files that are no regular files under the document root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/unique_fd.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

using std::chrono::milliseconds;

constexpr const char kMainConfig[] = "/config/qorhttp.cfg";
constexpr int kFiles = 3;

std::string Request(const std::string& method, const std::string& target,
                    const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n";
  if (method == "PUT") {
    text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  return text + "\r\n" + body;
}

// The bytes of version `version` of file `file`, naming both.
std::string Content(int file, int version) {
  std::string text = "f" + std::to_string(file) + ":v" + std::to_string(version) + ":";
  text.append(static_cast<size_t>(50 + (version * 997) % 20000), static_cast<char>('a' + file));
  return text + "#";
}

bool IsVersionOf(const std::string& body, int file) {
  std::string prefix = "f" + std::to_string(file) + ":v";
  return body.compare(0, prefix.size(), prefix) == 0 &&
         body == Content(file, std::atoi(body.c_str() + prefix.size()));
}

// Whether the reply says the connection stays ("Connection: Keep-Alive").
bool KeepsConnection(const HttpReply& reply) {
  std::string value = reply.Header("Connection");
  return !value.empty() && (value[0] == 'K' || value[0] == 'k');
}

std::string Target(int file) { return "/docs/f" + std::to_string(file) + ".txt"; }

// One client's keep-alive connection, opened again when the server closes it.
class Client {
 public:
  explicit Client(uint16_t port) : port_(port) {}

  HttpReply Ask(const std::string& request) {
    if (connection_ == nullptr) {
      connection_ = std::make_unique<RawConnection>(port_);
    }
    connection_->Send(request);
    HttpReply reply = connection_->ReadReply(milliseconds(10000));
    if (!reply.complete || !KeepsConnection(reply)) {
      connection_.reset();
    }
    return reply;
  }

 private:
  uint16_t port_;
  std::unique_ptr<RawConnection> connection_;
};

TEST(CacheServerTest, ClientsGetPutAndDeleteTheSameFilesAtOnce) {
  TestInstallation install;
  install.SetConfigValue(kMainConfig, "handlers", "4");
  std::string config = install.ReadFile(kMainConfig);
  config += "\ndir_ctrl open\n/dir_ctrl\ndir_access /docs open\n";
  install.WriteFile(kMainConfig, config);
  std::filesystem::create_directories(install.Path("/htdocs/docs"));
  for (int file = 0; file < kFiles; ++file) {
    install.WriteFile("/htdocs" + Target(file), Content(file, 0));
  }
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  constexpr int kClients = 8;
  constexpr int kRequests = 250;
  std::atomic<int> wrong{0};
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      Client client(server.port());
      std::mt19937 random(static_cast<unsigned>(c) * 104729u + 3u);
      for (int i = 0; i < kRequests; ++i) {
        int file = static_cast<int>(random() % kFiles);
        unsigned what = random() % 10;
        if (what < 6) {
          HttpReply reply = client.Ask(Request("GET", Target(file)));
          bool good = reply.complete && (reply.status == 404 ||
                                         (reply.status == 200 && IsVersionOf(reply.body, file)));
          wrong += good ? 0 : 1;
          served += reply.status == 200 ? 1 : 0;
        } else if (what < 8) {
          HttpReply reply =
              client.Ask(Request("PUT", Target(file), Content(file, c * kRequests + i)));
          // 200 replaced a file, 201 made it anew.
          wrong += reply.complete && (reply.status == 200 || reply.status == 201) ? 0 : 1;
        } else {
          HttpReply reply = client.Ask(Request("DELETE", Target(file)));
          wrong += reply.complete && (reply.status == 200 || reply.status == 404) ? 0 : 1;
        }
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(served.load(), 0);
  ASSERT_TRUE(server.running());
  // What comes last is what every later GET sees.
  for (int file = 0; file < kFiles; ++file) {
    const int put = Exchange(server.port(), Request("PUT", Target(file), Content(file, 7))).status;
    EXPECT_TRUE(put == 200 || put == 201) << put;
    EXPECT_TRUE(Exchange(server.port(), Request("GET", Target(file))).body == Content(file, 7));
    EXPECT_EQ(Exchange(server.port(), Request("DELETE", Target(file))).status, 200);
    EXPECT_EQ(Exchange(server.port(), Request("GET", Target(file))).status, 404);
  }
  EXPECT_EQ(CountLogMessages(server.Log(), 1118), 0) << server.Log();
  EXPECT_EQ(server.Stop(), 0);
}

TEST(CacheServerTest, AFifoUnderTheRootHoldsNeitherItsRequestNorTheOtherClients) {
  constexpr int kOthers = 20;
  TestInstallation install;
  install.SetConfigValue(kMainConfig, "handlers", "1");  // everyone shares one handler
  std::filesystem::create_directories(install.Path("/htdocs/piped"));
  for (int i = 0; i < kOthers; ++i) {
    install.WriteFile("/htdocs/small-" + std::to_string(i) + ".txt", "small " + std::to_string(i));
  }
  // A FIFO nobody writes to, one whose writer never writes, and one as a directory's index page.
  const std::vector<std::string> fifos = {"/htdocs/pipe.txt", "/htdocs/held.txt",
                                          "/htdocs/piped/index.html"};
  for (const std::string& fifo : fifos) {
    ASSERT_EQ(::mkfifo(install.Path(fifo).c_str(), 0600), 0);
  }
  UniqueFd writer(::open(install.Path("/htdocs/held.txt").c_str(), O_RDWR | O_NONBLOCK));
  ASSERT_TRUE(writer);
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  std::vector<std::unique_ptr<RawConnection>> piped;
  for (const char* target : {"/pipe.txt", "/held.txt", "/piped/"}) {
    piped.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(piped.back()->Send(Request("GET", target)));
  }
  // The others are answered while the FIFO requests are (or would be) under way.
  std::vector<std::thread> others;
  std::atomic<int> answered{0};
  for (int i = 0; i < kOthers; ++i) {
    others.emplace_back([&, i] {
      RawConnection connection(server.port());
      connection.Send(Request("GET", "/small-" + std::to_string(i) + ".txt"));
      HttpReply reply = connection.ReadReply(milliseconds(2000));
      answered += reply.status == 200 && reply.body == "small " + std::to_string(i) ? 1 : 0;
    });
  }
  for (std::thread& other : others) {
    other.join();
  }
  EXPECT_EQ(answered.load(), kOthers);
  // A FIFO is no file to serve: its request is answered, not left hanging.
  for (auto& connection : piped) {
    EXPECT_EQ(connection->ReadReply(milliseconds(2000)).status, 404);
  }
  EXPECT_EQ(Exchange(server.port(), Request("GET", "/small-0.txt")).body, "small 0");
  // A handler blocked in an open would go on once a writer comes, so the server can stop.
  for (const std::string& fifo : fifos) {
    UniqueFd(::open(install.Path(fifo).c_str(), O_RDWR | O_NONBLOCK));
  }
  EXPECT_EQ(server.Stop(), 0);
}

// "cache_factor" is a server-wide setting: with 0 every request looks at its file again, on a
// virtual host as on the main host (a host's record once kept the default of 25 of its own, so a
// file that had stood unchanged for a day was trusted for hours after it changed).
TEST(CacheServerTest, VirtualHostFilesFollowTheServerWideTrustFactor) {
  TestInstallation install;
  std::filesystem::create_directories(install.Path("/other"));
  install.SetConfigValue(kMainConfig, "cache_factor", "0");
  std::string config = install.ReadFile(kMainConfig);
  config += "\nvirtualhost www.other.test\ndoc_root " + install.Path("/other") + "\n/virtualhost\n";
  install.WriteFile(kMainConfig, config);
  const std::string file = install.Path("/other/page.txt");
  const auto day_old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
  install.WriteFile("/other/page.txt", "first");
  std::filesystem::last_write_time(file, day_old);
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  const std::string request = "GET /page.txt HTTP/1.1\r\nHost: www.other.test\r\n\r\n";
  EXPECT_EQ(Exchange(server.port(), request).body, "first");
  install.WriteFile("/other/page.txt", "second");
  std::filesystem::last_write_time(file, day_old + std::chrono::seconds(1));
  EXPECT_EQ(Exchange(server.port(), request).body, "second");
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace vellod
