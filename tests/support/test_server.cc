/*
 * Runs vellod as a child process on a TestInstallation and tracks it by pid. Start picks distinct
 * free loopback ports, writes them into the configuration, empties the server log, forks and execs
 * the server with QORDIR pointing at the installation, and polls the log for message numbers.
 * WaitExit reaps the child with a non-blocking waitpid and then scans its captured standard error
 * for sanitizer reports. exit_code_ stays -1 until the child is reaped, which is what running()
 * tests, and Stop escalates from SIGTERM to SIGKILL.
 */
#include "tests/support/test_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/http_client.h"

extern char** environ;

namespace vellod {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kPollStep{20};
constexpr int kStartAttempts = 5;
// What the sanitizers of a sanitizer build write to standard error when they find a fault.
constexpr const char* kSanitizerMarks[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                                           "WARNING: ThreadSanitizer", "ERROR: ThreadSanitizer",
                                           "runtime error:"};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A port that none of `taken` uses.
uint16_t DistinctFreePort(std::set<uint16_t>& taken) {
  uint16_t port = FreePort();
  while (port == 0 || taken.count(port) != 0) {
    port = FreePort();
  }
  taken.insert(port);
  return port;
}

std::string Loopback(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace

int CountLogMessages(const std::string& log, int number) {
  std::istringstream in(log);
  std::string line;
  std::string wanted = std::to_string(number);
  int count = 0;
  while (std::getline(in, line)) {
    size_t pos = 0;
    // A leading time stamp is skipped up to its ']'; a line with '[' but no ']' then leaves
    // nothing to match and is not counted.
    if (!line.empty() && line[0] == '[') {
      pos = line.find(']');
      pos = pos == std::string::npos ? line.size() : pos + 1;
    }
    pos = line.find_first_not_of(' ', pos);
    // The number must end at a blank or the line's end: for 1001, "[t] 1001 started" counts but
    // "10012 x" does not.
    if (pos != std::string::npos && line.compare(pos, wanted.size(), wanted) == 0 &&
        (pos + wanted.size() == line.size() || line[pos + wanted.size()] == ' ')) {
      ++count;
    }
  }
  return count;
}

TestServer::TestServer(const TestInstallation& install) : install_(install) {}

TestServer::~TestServer() {
  if (running()) {
    Stop();
  }
}

void TestServer::WritePorts(const std::vector<std::string>& extra_listen_keys) {
  std::set<uint16_t> taken;
  ports_.clear();
  ports_["httplisten"] = DistinctFreePort(taken);
  install_.SetConfigValue("/config/qorhttp.cfg", "httplisten", Loopback(ports_["httplisten"]));
  for (const std::string& key : extra_listen_keys) {
    ports_[key] = DistinctFreePort(taken);
    install_.SetConfigValue("/config/qorhttp.cfg", key, Loopback(ports_[key]));
  }
  admin_port_ = DistinctFreePort(taken);
  install_.SetConfigValue("/config/admin.cfg", "httplisten", Loopback(admin_port_));
}

bool TestServer::Start(const std::vector<std::string>& extra_listen_keys,
                       const std::vector<std::string>& args) {
  // An attempt is retried with new ports only when the log holds message 1107 or 1119; any other
  // failure returns false at once.
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    WritePorts(extra_listen_keys);
    // A log of an earlier run must not be taken for this one's.
    install_.WriteFile("/admin/qorserver.log", "");
    Launch(args);
    // Returns false early when the process exits, so a server that failed to bind does not cost
    // the full timeout.
    bool started = WaitForMessage(1001);
    std::string log = Log();
    bool port_taken = CountLogMessages(log, 1107) + CountLogMessages(log, 1119) > 0;
    if (started && !port_taken) {
      return true;
    }
    // The process is stopped before the next attempt, so it cannot still hold ports when new ones
    // are written.
    if (running()) {
      Stop();
    }
    if (!port_taken) {
      return false;
    }
  }
  return false;
}

void TestServer::Launch(const std::vector<std::string>& args) {
  std::string program = BuildDir() + "/vellod";
  // With a launcher, argv[0] and the executed program are the launcher's first word; without one
  // they are vellod itself.
  std::vector<std::string> arguments = launcher_;
  arguments.push_back(program);
  arguments.insert(arguments.end(), args.begin(), args.end());
  program = arguments.front();
  // QORDIR comes first, and any inherited QORDIR is dropped so the child sees exactly one.
  std::vector<std::string> environment = {"QORDIR=" + install_.dir()};
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (std::string_view(*entry).rfind("QORDIR=", 0) != 0) {
      environment.emplace_back(*entry);
    }
  }
  // argv and envp point into strings built before fork, so the child needs no allocation and these
  // vectors stay alive through execve.
  std::vector<char*> argv;
  for (std::string& a : arguments) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::string out_path = output_dir_.path() + "/stdout";
  std::string err_path = output_dir_.path() + "/stderr";

  // The parent's pid is taken before fork: if the parent died before prctl ran, getppid differs
  // and the child exits instead of running on, since the death signal would never come.
  pid_t parent = ::getpid();
  // Reset so that running() is true for the new pid; when fork fails pid_ is -1 and running()
  // stays false.
  exit_code_ = -1;
  pid_ = ::fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(127);
    }
    // The signal mask survives execve, so it is cleared so that the server receives signals the
    // test process may block.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = ::open("/dev/null", O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
}

bool TestServer::WaitForMessage(int number, int count, Millis timeout) {
  Clock::time_point deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (CountLogMessages(Log(), number) >= count) {
      return true;
    }
    // On exit, the log is read one last time, as the server may have written the message just
    // before ending.
    if (WaitExit(Millis(0)) >= 0) {
      return CountLogMessages(Log(), number) >= count;
    }
    std::this_thread::sleep_for(kPollStep);
  }
  return false;
}

int TestServer::WaitExit(Millis timeout) {
  // Not launched, failed fork or already reaped: returns the stored code without calling waitpid
  // again.
  if (pid_ <= 0 || exit_code_ >= 0) {
    return exit_code_;
  }
  Clock::time_point deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A death by signal is encoded as 128 + signal, e.g. SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      CheckSanitizerReport();
      return exit_code_;
    }
    if (Clock::now() >= deadline) {
      return -1;
    }
    std::this_thread::sleep_for(kPollStep);
  }
}

void TestServer::CheckSanitizerReport() const {
  std::string errors = Errors();
  for (const char* mark : kSanitizerMarks) {
    if (errors.find(mark) != std::string::npos) {
      // ADD_FAILURE fails the running test without aborting it, and the whole standard error is
      // printed once however many marks it holds.
      ADD_FAILURE() << "vellod (exit code " << exit_code_ << ") reported:\n" << errors;
      return;
    }
  }
}

void TestServer::Signal(int signal_number) const {
  if (running()) {
    ::kill(pid_, signal_number);
  }
}

int TestServer::Stop() {
  if (!running()) {
    return exit_code_;
  }
  Signal(SIGTERM);
  // A second wait follows SIGKILL; -1 then means the child still could not be reaped.
  int code = WaitExit(Millis(20000));
  if (code < 0) {
    ::kill(pid_, SIGKILL);
    code = WaitExit(Millis(20000));
  }
  return code;
}

uint16_t TestServer::port(const std::string& key) const {
  auto found = ports_.find(key);
  // An unknown key gives 0.
  return found == ports_.end() ? 0 : found->second;
}

std::string TestServer::Output() const { return ReadAll(output_dir_.path() + "/stdout"); }

std::string TestServer::Errors() const { return ReadAll(output_dir_.path() + "/stderr"); }

int TestServer::ThreadCount() const {
  std::error_code error;
  int count = 0;
  // Each entry of /proc/<pid>/task is one thread; an error, such as a process already gone, ends
  // the count, giving 0 when the directory cannot be opened.
  for (auto it =
           std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

}  // namespace vellod
