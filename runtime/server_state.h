#pragma once

#include <atomic>
#include <cstdint>

namespace vellod {

// Values of ServerState::run_state.
inline constexpr int kRunning = 0;
inline constexpr int kRestartRequested = 1;
inline constexpr int kShutdownRequested = 2;

// Values of ServerState::run_mode.
inline constexpr int kModePanel = 0;
inline constexpr int kModeConsole = 1;
inline constexpr int kModeService = 2;

// ServerState
//
// The process-wide record of the server's life: how it runs, where it is installed and what it has
// counted. One instance, g_server. Fields without a lock note are written by the starting thread
// before the workers exist and only read afterwards.
struct ServerState {
  // 0 running, 1 restart requested, 2 shutdown requested; every worker polls it as its stop signal.
  std::atomic<int> run_state{kRunning};
  int run_mode = kModePanel;
  int8_t debug_level = 0;
  char debug_file[100] = {};   // install_dir + "/temp.txt"
  char install_dir[200] = {};  // forward slashes, no trailing slash
  char host_name[100] = {};
  char start_error[100] = {};
  int generation = 0;
  std::atomic<int> connection_count{0};
  std::atomic<int> receive_count{0};
  int handler_count = 0;
};

extern ServerState g_server;

}  // namespace vellod
