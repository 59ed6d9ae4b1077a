// vellod: the program entry. It reads the long options here; the single-letter switches belong to
// the server's start-up. Without a switch and with a display it runs the control panel, a library
// loaded only then; otherwise (or when the panel cannot run) it runs the HTTP service headless and
// does what the panel's status thread would do: it polls run_state once a second and carries out
// restarts and the shutdown.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "base/text.h"
#include "panel/check_config.h"
#include "panel/panel_host.h"
#include "panel/panel_loader.h"
#include "platform/run_signals.h"
#include "server/server_start.h"
#include "server/server_state.h"

namespace vellod {
namespace {

constexpr const char kUsage[] =
    "Usage: vellod [C | S | Dn] [--check-config] [--help] [--version]\n"
    "  C               console mode: messages on standard output, \"x\" then \"y\" stops\n"
    "  S               service mode in the foreground: SIGTERM or SIGINT stop, SIGHUP restarts\n"
    "  Dn              debug dumps of requests and replies into <installation>/temp.txt\n"
    "  (no switch)     the control panel when a display is available, else as S\n"
    "  --check-config  load the configuration, print its messages, exit 0 when it can start\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "The installation directory is $QORDIR, else qor/ beside the program, else the data "
    "directory.\n";

constexpr size_t kReasonSize = 256;
constexpr std::chrono::seconds kSupervisorPoll{1};
constexpr std::chrono::milliseconds kRestartPause{500};

// The reasons of the start-up operations may end in a line break of their own.
void PrintReason(const ServerState& state, const char* what, const char (&reason)[kReasonSize]) {
  std::string_view text = TextOf(reason);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
    text.remove_suffix(1);
  }
  if (text.empty()) {
    std::fprintf(stderr, "vellod: %s; the server log %s/admin/qorserver.log tells why\n", what,
                 state.install_dir.c_str());
  } else {
    std::fprintf(stderr, "vellod: %s: %.*s\n", what, static_cast<int>(text.size()), text.data());
  }
}

// The status thread's work: a restart request stops and starts the service again (a failed
// restart leaves the process waiting for the next request, as the panel would offer "Start"); a
// shutdown request stops it for good. In console mode the stop itself waits for the operator.
int Supervise(ServerState& state) {
  for (;;) {
    if (state.run_mode != kModeConsole) {
      std::this_thread::sleep_for(kSupervisorPoll);
    }
    if (StopSignalReceived()) {
      state.run_state = kShutdownRequested;
    }
    if (state.run_mode != kModeConsole && state.run_state.load() == kRunning) {
      continue;
    }
    if (ServerStop(state) == kShutdownRequested) {
      return 0;
    }
    std::this_thread::sleep_for(kRestartPause);
    if (StopSignalReceived()) {
      state.run_state = kShutdownRequested;
      ServerStop(state);
      return 0;
    }
    char reason[kReasonSize] = {};
    if (ServerStart(state, reason) != 0) {
      PrintReason(state, "the HTTP service did not start again", reason);
    }
  }
}

int RunServer(ServerState& state, int argc, char** argv) {
  InstallRunStateSignals(state.run_state, kShutdownRequested, kRestartRequested);
  if (ControlPanelWanted(argc, argv)) {
    int code = RunControlPanel(state, argc, argv);
    if (code != VELLOD_PANEL_UNAVAILABLE) {
      return code;
    }
  }
  char reason[kReasonSize] = {};
  if (ServerInit(state, argc, argv, reason) != 0) {
    PrintReason(state, "cannot start", reason);
    return 1;
  }
  if (state.run_mode == kModePanel && !HasDisplay()) {
    std::fputs("vellod: no display; running as with S\n", stderr);
  }
  reason[0] = '\0';
  if (ServerStart(state, reason) != 0) {
    PrintReason(state, "the HTTP service did not start", reason);
    state.run_state = kShutdownRequested;
    ServerStop(state);
    return 1;
  }
  return Supervise(state);
}

}  // namespace
}  // namespace vellod

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(vellod::kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("vellod %s\n", VELLOD_VERSION);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--check-config") == 0) {
      return vellod::CheckConfiguration();
    }
  }
  // The process part of the server lives as long as the program; it is handed to what needs it.
  vellod::ServerState state;
  return vellod::RunServer(state, argc, argv);
}
