#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "base/message_log.h"
#include "platform/socket.h"
#include "platform/terminal.h"
#include "server/server_start.h"
#include "server/server_state.h"
#include "server/service.h"
#include "server/service_threads.h"

namespace vellod {
namespace {

constexpr std::chrono::milliseconds kListenerStopWait{300};
constexpr std::chrono::milliseconds kConsolePoll{100};

void LogRunStatistics(const ServerState& state, const Service& service) {
  int64_t requests = 0;
  uint64_t received = 0;
  uint64_t sent = 0;
  for (const auto& slot : service.http.handlers) {
    requests += slot->context.stats.requests.load();
    received += slot->context.stats.bytes_received.load();
    sent += slot->context.stats.bytes_sent.load();
  }
  LogMessage(kMsgConnectionCount, state.connection_count.load());
  LogMessage(kMsgRequestCount, static_cast<int>(requests));
  // The 64-bit sums go out as two 32-bit halves, the low half first.
  LogMessage(kMsgBytesReceived, static_cast<uint32_t>(received),
             static_cast<uint32_t>(received >> 32));
  LogMessage(kMsgBytesSent, static_cast<uint32_t>(sent), static_cast<uint32_t>(sent >> 32));
  LogMessage(kMsgServiceStopped);
}

// The listener sees run_state within half a second and then stops its handlers, which see it
// within a second. A thread cannot be ended from outside without leaving the configuration in use,
// so the stop goes on waiting, in rounds of 300 ms, until it has ended.
void WaitForListener(Service& service) {
  while (!WaitHttpListener(service, kListenerStopWait)) {
  }
}

// A key at the console: "x" asks for confirmation, "y" confirms.
bool ConsoleConfirmsStop(const ServerState& state) {
  int key = ReadKey(0);
  if (key < 0) {
    return false;
  }
  if (key == 'x' || key == 'X') {
    std::fputs("Do you really want to stop the listener & servers ?", stdout);
    std::fflush(stdout);
    int answer = -1;
    while (answer < 0 && state.run_state.load() == kRunning) {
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
  if (state.run_state.load() == kRunning) {
    std::fputs("Press x to exit\n", stdout);
  }
  std::fflush(stdout);
  return false;
}

}  // namespace

void ConsoleWait(ServerState& state) {
  if (!StdinIsTerminal()) {
    while (state.run_state.load() == kRunning) {
      std::this_thread::sleep_for(kConsolePoll);
    }
    return;
  }
  RawTerminal keys;
  while (state.run_state.load() == kRunning) {
    if (ConsoleConfirmsStop(state)) {
      state.run_state = kShutdownRequested;
      return;
    }
    std::this_thread::sleep_for(kConsolePoll);
  }
}

int ServerStop(ServerState& state) {
  if (state.run_mode == kModeConsole) {
    ConsoleWait(state);
  }
  if (std::shared_ptr<Service> service = state.service.exchange(nullptr)) {
    LogRunStatistics(state, *service);
    WaitForListener(*service);  // the listener ends its handler threads before it ends
    state.config.store(nullptr);
    ReleaseService(*service);
  }
  ResetSessionTable(state.sessions, 0);
  // The administration listener and the instance lock last as long as the process, across
  // restarts; the administration listener ends by itself once it sees the shutdown.
  if (state.run_state.load() == kShutdownRequested && state.instance_lock.valid()) {
    if (state.admin_listener.joinable()) {
      state.admin_listener.join();
    }
    state.instance_lock.Reset();
  }
  return state.run_state.load();
}

}  // namespace vellod
