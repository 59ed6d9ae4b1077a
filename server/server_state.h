#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "access/session_table.h"
#include "access/sign_in_throttle.h"
#include "admin/admin_listener.h"
#include "base/debug_dump.h"
#include "base/published.h"
#include "base/run_state.h"
#include "config/server_config.h"
#include "platform/unique_fd.h"
#include "response/error_replies.h"

namespace vellod {

struct Service;

// Values of ServerState::run_mode.
inline constexpr int kModePanel = 0;
inline constexpr int kModeConsole = 1;
inline constexpr int kModeService = 2;

// ServerState
//
// The process part of the server: how it runs, where it is installed, its instance lock and
// administration listener, and the parts that outlive restarts of the HTTP service (the error
// reply tables, the session table, the published configuration). Made once by the program entry
// and passed to what needs it; nothing reaches it through a global. Fields without a lock note
// are written by the starting thread while no worker reads them.
struct ServerState {
  // 0 running, 1 restart requested, 2 shutdown requested; every worker polls it as its stop signal.
  std::atomic<int> run_state{kRunning};
  int run_mode = kModePanel;
  DebugDump debug;
  std::string install_dir;  // forward slashes, no trailing slash
  std::string host_name;    // the machine's name, looked up at every start
  char start_error[100] = {};
  std::atomic<int> generation{0};  // the session generation of the current start
  int handler_count = 0;           // kept from one start to the next
  // Counted by the listener and the handlers of the current start; reset by every start.
  std::atomic<int> connection_count{0};
  std::atomic<int> receive_count{0};

  // Once per process.
  UniqueFd instance_lock;  // the single-instance lock file, held while the process runs
  std::atomic<uint16_t> admin_port{0};  // the administration port, for the control panel
  AdminPlace admin_place;               // what the administration listener serves with
  std::thread admin_listener;
  // Tables replaced by a restart stay alive: the administration handler answers from them.
  PublishedErrorReplies error_replies;
  // Emptied, never freed, between starts: the administration handler may look a session up while
  // the service restarts.
  SessionTable sessions;
  // Failed sign-ins per client address, on every port and across restarts.
  SignInThrottle sign_ins;

  // The running service, or none. Readers on other threads (the administration thread, the
  // panel) hold a copy while they use it, so a restart never frees what they read.
  Published<Service> service;
  // The configuration of the running service, published for the same readers.
  Published<const ServerConfig> config;
};

}  // namespace vellod
