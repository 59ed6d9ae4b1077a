#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/server_config.h"
#include "engine/handler_pool.h"
#include "engine/handler_slot.h"
#include "http/listen_table.h"
#include "platform/unique_fd.h"
#include "response/error_replies.h"
#include "response/file_cache.h"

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
  int handler_count = 0;  // kept from one start to the next

  // Once per process.
  UniqueFd instance_lock;   // the single-instance lock file, held while the process runs
  std::atomic<uint16_t> admin_port{0};  // the administration port, for the control panel
  std::thread admin_listener;

  // Per start of the service, built by ServerStart() and released by ServerStop().
  std::unique_ptr<ServerConfig> config;
  PublishedErrorReplies error_replies;  // read by the administration handler across restarts
  // The file cache: made by CreateFileCache() at every start, released by ReleaseFileCache() at
  // every stop once no handler runs; the cache guards itself with its own lock.
  std::unique_ptr<FileCache> file_cache;
  ListenTable listen_table;
  std::vector<std::unique_ptr<HandlerSlot>> handlers;  // the handler table
  HandlerLoad handler_load;
  std::string banner_head[7];  // by protocol: smtp, pop3, imap4, ftp, nntp
  std::string banner_tail;     // smtp only
  std::atomic<int> bandwidth_limit{0};   // bytes per second for the whole server; 0: none
  std::atomic<int> bandwidth_budget{0};  // bytes still allowed in this second
  std::jthread clock_thread;       // stopped through its stop token
  std::jthread log_writer_thread;  // stopped through its stop token
  std::thread http_listener;
};

extern ServerState g_server;

}  // namespace vellod
