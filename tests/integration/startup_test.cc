// Starts that fail, restarts that fail, the debug switches and console mode, on a real `vellod`.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

// The process environment, which the console child gets a copy of apart from any QORDIR entry.
extern char** environ;

namespace vellod {
namespace {

// Paths inside the test installation of the main and the administration configuration files, whose
// httplisten keys the cases rewrite.
constexpr const char kMainConfig[] = "/config/qorhttp.cfg";
constexpr const char kAdminConfig[] = "/config/admin.cfg";

std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// A port of 127.0.0.1 held by a listening socket of the test.
struct BusyPort {
  // Opened as a member initializer, so the socket exists before the constructor body binds it.
  UniqueFd socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  uint16_t port = 0;

  // Binding port 0 lets the kernel choose a port, which getsockname reads back. listen() keeps the
  // port taken for as long as the object lives. On any failure port stays 0, which the tests
  // assert against before they use it.
  BusyPort() {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof where;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
        ::listen(socket.get(), 1) == 0 &&
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&where), &size) == 0) {
      port = ntohs(where.sin_port);
    }
  }
};

// Private ports for both listeners, so that the cases never meet another test's server.
void UseFreePorts(const TestInstallation& install) {
  install.SetConfigValue(kMainConfig, "httplisten", Loopback(FreePort()));
  install.SetConfigValue(kAdminConfig, "httplisten", Loopback(FreePort()));
}

// Each case runs `vellod S` in a fresh installation and expects exit code 1, its reason on
// standard error and, when a message number is given, that number exactly once in the server log.
// A case with an empty reason only checks the exit code and the log, because find("") always
// returns 0.
TEST(StartupTest, FailedStartsExitOneWithTheirReason) {
  BusyPort busy;
  ASSERT_NE(busy.port, 0);
  struct Case {
    const char* name;
    std::function<void(const TestInstallation&)> setup;
    const char* qordir_suffix;  // appended to the installation directory for QORDIR
    const char* reason;         // on standard error
    int message;                // in the server log; 0: none expected
  };
  const Case kCases[] = {
      {"no installation", [](const TestInstallation&) {}, "/nowhere",
       "Product not installed properly", 0},
      {"empty catalogue",
       [](const TestInstallation& install) { install.WriteFile("/config/qorerr.txt", ""); }, "",
       "qorerr.txt file not found", 0},
      {"no doc_root",
       [](const TestInstallation& install) { install.RemoveConfigKey(kMainConfig, "doc_root"); },
       "", "", 1322},
      {"reply table without 500",
       [](const TestInstallation& install) {
         // Only a 404 entry, so no 500 entry is present. The "\r\n" in the file are the literal
         // backslash characters, not line-end bytes.
         install.WriteFile("/config/httperr.txt", "*404\nHTTP/1.1 404 Not Found\\r\\n\n");
       },
       "", "", 1320},
      {"no listen key",
       [](const TestInstallation& install) { install.RemoveConfigKey(kMainConfig, "httplisten"); },
       "", "No valid port specified", 1117},
      {"busy port",
       [&busy](const TestInstallation& install) {
         // Captures busy by reference; it stays alive for the whole loop, so its port stays taken
         // while this case runs.
         install.SetConfigValue(kMainConfig, "httplisten", Loopback(busy.port));
       },
       "", "Error in binding listener socket", 1117},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TestInstallation install;
    // Free ports come first and the case's setup second, so the "no listen key" and "busy port"
    // cases can replace or remove httplisten without being overwritten.
    UseFreePorts(install);
    c.setup(install);
    // The order of the redirections matters: standard error goes to the captured output before
    // standard output is sent to /dev/null, so run.output holds only standard error. If the server
    // starts instead of failing, timeout ends it with code 124 rather than 1, and the case fails
    // instead of hanging.
    RunResult run = RunProgram("timeout 60 " + BuildDir() + "/vellod S 2>&1 >/dev/null",
                               install.dir() + c.qordir_suffix);
    EXPECT_EQ(run.exit_code, 1) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    if (c.message != 0) {
      EXPECT_EQ(CountLogMessages(install.ReadFile("/admin/qorserver.log"), c.message), 1)
          << install.ReadFile("/admin/qorserver.log");
    }
  }
}

// A restart request (SIGHUP) while another socket holds the new port must log 1117, leave the
// process running and keep the administration port answering. A second SIGHUP with a free port
// must then bring the service up.
TEST(StartupTest, FailedRestartKeepsTheProcessAndTheAdministrationPort) {
  TestInstallation install;
  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log();

  BusyPort busy;
  install.SetConfigValue(kMainConfig, "httplisten", Loopback(busy.port));
  server.Signal(SIGHUP);
  ASSERT_TRUE(server.WaitForMessage(1117)) << server.Log();
  EXPECT_TRUE(server.running());
  // The reason reaches standard error once the failed start has released what it built.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Polls standard error every 20 ms for up to 10 s, because the reason may appear after message
  // 1117 has been logged.
  while (server.Errors().find("Error in binding listener socket") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(server.Errors().find("Error in binding listener socket"), std::string::npos);
  // Any non-zero status shows that a status line came back from the administration port; the exact
  // status is not checked.
  EXPECT_NE(Exchange(server.admin_port(), "GET / HTTP/1.1\r\nHost: a\r\n\r\n").status, 0);

  // The next restart request starts the service on a free port.
  uint16_t port = FreePort();
  install.SetConfigValue(kMainConfig, "httplisten", Loopback(port));
  server.Signal(SIGHUP);
  ASSERT_TRUE(server.WaitForMessage(1001, 2)) << server.Log();
  // A 404 for /x shows that the new listener serves on the free port chosen above.
  EXPECT_EQ(Exchange(port, "GET /x HTTP/1.1\r\nHost: a\r\n\r\n").status, 404);
  EXPECT_EQ(server.Stop(), 0);
}

// Each case starts a server with `S` and one debug switch, sends one request, stops the server and
// then checks the dump in /temp.txt.
TEST(StartupTest, DebugSwitchesChooseTheDumps) {
  const std::string request = "GET /dumped HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* level;
    std::function<void(const std::string& dump)> check;
  };
  const Case kCases[] = {
      // A bare D only empties the dump file.
      {"D", [](const std::string& dump) { EXPECT_EQ(dump, ""); }},
      // D4: compact request dumps (byte count and ";") and no reply dumps.
      {"D4",
       [&request](const std::string& dump) {
         // rfind with position 0 tests for a prefix. The request is 41 bytes long, so the dump
         // must begin with "41;GET /dumped".
         EXPECT_EQ(dump.rfind(std::to_string(request.size()) + ";GET /dumped", 0), 0u) << dump;
         EXPECT_EQ(dump.find("---Reply Data"), std::string::npos) << dump;
       }},
      // D2: request dumps and reply headers only.
      {"D2",
       [](const std::string& dump) {
         EXPECT_NE(dump.find("---Request Header on socket"), std::string::npos) << dump;
         EXPECT_NE(dump.find("---Reply Data on socket"), std::string::npos) << dump;
         EXPECT_NE(dump.find("HTTP/1.1 404"), std::string::npos) << dump;
         // Without "<title>", no reply body was dumped; only the headers were.
         EXPECT_EQ(dump.find("<title>"), std::string::npos) << dump;
       }},
      // D0 is level 48: whole replies.
      {"D0",
       [](const std::string& dump) {
         EXPECT_NE(dump.find("---Reply Data on socket"), std::string::npos) << dump;
         EXPECT_NE(dump.find("<title>404 Not Found</title>"), std::string::npos) << dump;
       }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.level);
    TestInstallation install;
    // Stale content, so the bare D case proves the file is emptied rather than left untouched.
    install.WriteFile("/temp.txt", "left from an earlier run");
    TestServer server(install);
    ASSERT_TRUE(server.Start({}, {"S", c.level})) << server.Log();
    EXPECT_EQ(Exchange(server.port(), request).status, 404);
    EXPECT_EQ(server.Stop(), 0);
    // The dump is read only after Stop() has returned.
    c.check(install.ReadFile("/temp.txt"));
  }
}

// `vellod C` on a pseudo terminal: messages on the terminal, "x" then "y" stops, the terminal's
// settings come back.
class ConsoleSession {
 public:
  // Starts `vellod C` as the child of a pseudo terminal and keeps the master side for reading
  // output and typing keys. All strings and the environment array are built before fork, so the
  // child only calls setsid, open, dup2 and exec.
  explicit ConsoleSession(const std::string& qordir) {
    // O_NOCTTY keeps the test process from taking the terminal as its own controlling terminal.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master_);
    ::unlockpt(master_);
    // grantpt and unlockpt must come first, or the slave side cannot be opened.
    std::string slave_name = ::ptsname(master_);
    std::string program = BuildDir() + "/vellod";
    std::string qordir_entry = "QORDIR=" + qordir;
    // QORDIR goes first, and any inherited QORDIR entry is skipped, so the child sees exactly one.
    std::vector<char*> environment = {qordir_entry.data()};
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::string_view(*entry).rfind("QORDIR=", 0) != 0) {
        environment.push_back(*entry);
      }
    }
    // execle needs a null-terminated environment array.
    environment.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      // After setsid the child leads a new session with no terminal, so opening the slave makes it
      // the child's controlling terminal. It then becomes standard input, output and error.
      int slave = ::open(slave_name.c_str(), O_RDWR);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::execle(program.c_str(), program.c_str(), "C", static_cast<char*>(nullptr),
               environment.data());
      ::_exit(127);
    }
  }

  // Kills and reaps the child only when WaitExit has not recorded an exit code, so a stuck console
  // cannot outlive the test.
  ~ConsoleSession() {
    if (pid_ > 0 && exit_code_ < 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
  }

  // Reads the terminal until `text` has appeared in everything read so far.
  bool WaitFor(const std::string& text, int timeout_ms = 20000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      pollfd entry{master_, POLLIN, 0};
      if (::poll(&entry, 1, 100) == 1) {
        char chunk[4096];
        ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) {
          return screen_.find(text) != std::string::npos;
        }
        screen_.append(chunk, static_cast<size_t>(n));
      }
    }
    return true;
  }

  // A byte written to the master arrives as one key on the child's terminal.
  void Type(char key) { ASSERT_EQ(::write(master_, &key, 1), 1); }

  // The test relies on the settings read through the master being the ones the child sets on its
  // terminal.
  tcflag_t LocalFlags() const {
    termios settings{};
    ::tcgetattr(master_, &settings);
    return settings.c_lflag;
  }

  // Checks for the child's exit without blocking, up to 400 times. Each wait of 50 ms also keeps
  // reading the terminal into screen_, so the limit is about 20 s.
  int WaitExit() {
    int status = 0;
    for (int i = 0; i < 400 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) {
      WaitFor("\x01never", 50);
    }
    // An exit by signal gives -1.
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

  const std::string& screen() const { return screen_; }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  int exit_code_ = -1;
  std::string screen_;
};

// The trailing blank in "1001 " keeps a longer number that starts with 1001 from matching.
TEST(StartupTest, ConsoleModeStopsOnXThenYAndRestoresTheTerminal) {
  TestInstallation install;
  UseFreePorts(install);
  ConsoleSession console(install.dir());
  ASSERT_TRUE(console.WaitFor("1001 ")) << console.screen();
  // Messages go to the terminal, not to the server log.
  EXPECT_EQ(CountLogMessages(install.ReadFile("/admin/qorserver.log"), 1001), 0);

  // Keys arrive one by one and unechoed while the console waits.
  for (int i = 0; i < 100 && (console.LocalFlags() & (ICANON | ECHO)) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(console.LocalFlags() & (ICANON | ECHO), 0u);

  // A key other than x only brings up the hint.
  console.Type('q');
  EXPECT_TRUE(console.WaitFor("Press x to exit")) << console.screen();
  console.Type('x');
  EXPECT_TRUE(console.WaitFor("Do you really want to stop the listener & servers ?"));
  // Answering n must leave the server running; the loop below then stops it.
  console.Type('n');
  EXPECT_TRUE(console.WaitFor("?n")) << console.screen();  // the answer is echoed
  // The upper-case X and Y also count as the stop sequence.
  console.Type('X');
  console.Type('Y');
  EXPECT_TRUE(console.WaitFor("1002 ")) << console.screen();
  EXPECT_EQ(console.WaitExit(), 0) << console.screen();
  // Both flags must be set again after the exit.
  EXPECT_EQ(console.LocalFlags() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

}  // namespace
}  // namespace vellod
