#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "platform/socket.h"
#include "platform/terminal.h"
#include "base/message_log.h"
#include "server/server_start.h"
#include "server/server_state.h"
#include "server/service_threads.h"

namespace vellod {
namespace {

constexpr std::chrono::milliseconds kListenerStopWait{300};
constexpr std::chrono::milliseconds kConsolePoll{100};

void LogRunStatistics() {
  int64_t requests = 0;
  uint64_t received = 0;
  uint64_t sent = 0;
  for (const auto& slot : g_server.handlers) {
    requests += slot->requests.load();
    received += slot->bytes_received.load();
    sent += slot->bytes_sent.load();
  }
  LogMessage(kMsgConnectionCount, g_server.connection_count.load());
  LogMessage(kMsgRequestCount, static_cast<int>(requests));
  // The 64-bit sums go out as two 32-bit halves, the low half first.
  LogMessage(kMsgBytesReceived, static_cast<uint32_t>(received),
             static_cast<uint32_t>(received >> 32));
  LogMessage(kMsgBytesSent, static_cast<uint32_t>(sent), static_cast<uint32_t>(sent >> 32));
  LogMessage(kMsgServiceStopped);
}

void CloseListeningSockets() {
  ListenTable& table = g_server.listen_table;
  for (int i = 0; i < table.count; ++i) {
    UniqueFd& socket = table.entries[i].socket;
    if (!socket.valid()) {
      continue;
    }
    (void)SetLingerOff(socket.get());
    SysResult closed = CloseSocket(socket.Release());
    if (!closed.ok()) {
      LogSystemError(closed.error);
    }
  }
}

// The listener sees run_state within half a second and then stops its handlers, which see it
// within a second. A thread cannot be ended from outside without leaving the configuration in use,
// so the stop goes on waiting, in rounds of 300 ms, until it has ended.
void WaitForListener() {
  while (!WaitHttpListener(kListenerStopWait)) {
  }
}

// A key at the console: "x" asks for confirmation, "y" confirms.
bool ConsoleConfirmsStop() {
  int key = ReadKey(0);
  if (key < 0) {
    return false;
  }
  if (key == 'x' || key == 'X') {
    std::fputs("Do you really want to stop the listener & servers ?", stdout);
    std::fflush(stdout);
    int answer = -1;
    while (answer < 0 && g_server.run_state.load() == kRunning) {
      answer = ReadKey(static_cast<int>(kConsolePoll.count()));
    }
    if (answer >= 0) {
      std::fputc(answer, stdout);  // the answer is echoed
    }
    std::fputs("\n", stdout);
    if (answer == 'y' || answer == 'Y') {
      return true;
    }
  }
  if (g_server.run_state.load() == kRunning) {
    std::fputs("Press x to exit\n", stdout);
  }
  std::fflush(stdout);
  return false;
}

}  // namespace

void ConsoleWait() {
  if (!StdinIsTerminal()) {
    while (g_server.run_state.load() == kRunning) {
      std::this_thread::sleep_for(kConsolePoll);
    }
    return;
  }
  RawTerminal keys;
  while (g_server.run_state.load() == kRunning) {
    if (ConsoleConfirmsStop()) {
      g_server.run_state = kShutdownRequested;
      return;
    }
    std::this_thread::sleep_for(kConsolePoll);
  }
}

int ServerStop() {
  if (g_server.run_mode == kModeConsole) {
    ConsoleWait();
  }
  if (ServiceRunning()) {
    LogRunStatistics();
    CloseListeningSockets();
    WaitForListener();  // the listener ends its handler threads before it ends
    ReleaseService();
    SetServiceRunning(false);
  }
  // The administration listener and the instance lock last as long as the process, across
  // restarts; the administration listener ends by itself once it sees the shutdown.
  if (g_server.run_state.load() == kShutdownRequested && g_server.instance_lock.valid()) {
    if (g_server.admin_listener.joinable()) {
      g_server.admin_listener.join();
    }
    g_server.instance_lock.Reset();
  }
  // The cache, log-writer and session locks are deleted here.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return g_server.run_state.load();
}

}  // namespace vellod
