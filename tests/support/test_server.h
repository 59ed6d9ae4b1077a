#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_installation.h"

namespace vellod {

// CountLogMessages()
//
// How many lines of the server log text `log` carry message `number` (after the optional time
// stamp, the line begins with the number).
int CountLogMessages(const std::string& log, int number);

// TestServer
//
// A `vellod` process on a TestInstallation. Start() gives the installation free loopback ports
// (the HTTP port and the administration port, so parallel tests never share one), runs
// build/vellod with QORDIR set and waits for message 1001 in "/admin/qorserver.log". The process
// is stopped by its pid: SIGTERM, and SIGKILL only when it does not end. It dies with the test
// process as well. A process that ends with a sanitizer's report on its standard error (a
// sanitizer build of vellod) fails the running test, whichever way the test ended it.
class TestServer {
 public:
  using Millis = std::chrono::milliseconds;

  explicit TestServer(const TestInstallation& install);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Start()
  //
  // Writes "httplisten 127.0.0.1:<free>" into "/config/qorhttp.cfg" and "/config/admin.cfg", and
  // the same for every key of `extra_listen_keys` (such as "smtplisten") into qorhttp.cfg, then
  // runs `vellod` with `args` and waits for message 1001. A start that failed because a port was
  // taken meanwhile is retried with other ports. Returns true when the service runs.
  bool Start(const std::vector<std::string>& extra_listen_keys = {},
             const std::vector<std::string>& args = {"S"});

  // Launch()
  //
  // Runs `vellod` with `args` on the installation as it stands, without waiting.
  void Launch(const std::vector<std::string>& args = {"S"});

  // set_launcher()
  //
  // Start() and Launch() run `command` followed by the path of `vellod` and its arguments: a
  // program that prepares the server's surroundings and then runs the server in its own place
  // (same process id), such as tests/integration/dns_stand_in.py.
  void set_launcher(std::vector<std::string> command) { launcher_ = std::move(command); }

  // WaitForMessage()
  //
  // Waits until the server log holds message `number` at least `count` times; false when the
  // process ended or `timeout` passed first.
  bool WaitForMessage(int number, int count = 1, Millis timeout = Millis(20000));

  // WaitExit()
  //
  // Waits for the process to end: its exit code, 128 + the signal when a signal ended it, or -1
  // when it still runs after `timeout`.
  int WaitExit(Millis timeout = Millis(20000));

  // Signal() sends `signal_number` to the process.
  void Signal(int signal_number) const;

  // Stop()
  //
  // SIGTERM, then waiting up to 20 s, then SIGKILL. Returns what WaitExit() gives.
  int Stop();

  bool running() const { return pid_ > 0 && exit_code_ < 0; }
  pid_t pid() const { return pid_; }
  uint16_t port(const std::string& key = "httplisten") const;
  uint16_t admin_port() const { return admin_port_; }

  // Log() is the server log; Output() and Errors() what the process wrote to standard output and
  // standard error.
  std::string Log() const { return install_.ReadFile("/admin/qorserver.log"); }
  std::string Output() const;
  std::string Errors() const;

  // ThreadCount() is the number of threads of the running process.
  int ThreadCount() const;

 private:
  void WritePorts(const std::vector<std::string>& extra_listen_keys);

  // CheckSanitizerReport() fails the running test when the ended process left a sanitizer's
  // report in its standard error.
  void CheckSanitizerReport() const;

  const TestInstallation& install_;
  TempDir output_dir_;  // standard output and error of the process
  pid_t pid_ = -1;
  int exit_code_ = -1;  // once the process has ended
  std::map<std::string, uint16_t> ports_;
  uint16_t admin_port_ = 0;
  std::vector<std::string> launcher_;
};

}  // namespace vellod
