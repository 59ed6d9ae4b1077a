// The server's side of the control panel's table: every call the panel makes into the server
// passes through here. The sequences are serialised by the panel; the counters may be read at any
// time, so they never look at the handler table while a start or stop builds or releases it.
#include "panel/server_panel_host.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/install_dir.h"
#include "base/run_state.h"
#include "platform/files.h"
#include "platform/run_signals.h"
#include "server/server_start.h"
#include "server/server_state.h"
#include "server/service.h"

namespace vellod {

// What the host remembers between the panel's calls.
struct ServerPanelPlace {
  explicit ServerPanelPlace(ServerState& server_state) : state(server_state) {}

  ServerState& state;
  // Held by the start and the stop of the service, which build and release the handler table,
  // and tried by the counters, which never wait for it.
  std::mutex service_lock;
  // Guards the fields below; never held across a sequence.
  std::mutex lock;
  std::vector<std::string> init_arguments;  // for an initialisation tried again
  bool initialised = false;
  std::string install_dir;
  std::string last_error;
  // Clock ticks when the last start or restart began.
  std::atomic<int64_t> start_ticks{0};
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kRestartPause{500};
constexpr size_t kReasonSize = 256;  // the start-up operations need at least 200 bytes

ServerPanelPlace& PlaceOf(void* server) { return *static_cast<ServerPanelPlace*>(server); }

void MarkStartTime(ServerPanelPlace& place) {
  place.start_ticks = Clock::now().time_since_epoch().count();
}

int CopyOut(std::string_view text, char* out, int size) {
  if (out != nullptr && size > 0) {
    size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::copy_n(text.data(), n, out);
    out[n] = '\0';
  }
  return static_cast<int>(text.size());
}

void SetLastError(ServerPanelPlace& place, std::string_view reason) {
  reason = reason.substr(0, reason.find('\0'));
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) {
    reason.remove_suffix(1);
  }
  std::lock_guard hold(place.lock);
  place.last_error = reason;
}

int Initialise(ServerPanelPlace& place) {
  std::vector<std::string> arguments;
  {
    std::lock_guard hold(place.lock);
    arguments = place.init_arguments;
  }
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  char reason[kReasonSize] = {};
  if (ServerInit(place.state, static_cast<int>(arguments.size()), argv.data(), reason) != 0) {
    SetLastError(place, reason);
    return -1;
  }
  std::lock_guard hold(place.lock);
  place.initialised = true;
  place.install_dir = place.state.install_dir;
  return 0;
}

int StartService(ServerPanelPlace& place) {
  char reason[kReasonSize] = {};
  int result = 0;
  {
    std::lock_guard hold(place.service_lock);
    result = ServerStart(place.state, reason);
  }
  // The start sets run_state to running: a SIGTERM or SIGINT that came meanwhile is asked for
  // again, so that the panel still shuts down.
  if (StopSignalReceived()) {
    place.state.run_state = kShutdownRequested;
  }
  SetLastError(place, result == 0 ? "" : reason);
  return result;
}

void StopService(ServerPanelPlace& place) {
  std::lock_guard hold(place.service_lock);
  ServerStop(place.state);
}

int Start(void* server, int argc, char** argv) {
  ServerPanelPlace& place = PlaceOf(server);
  {
    std::lock_guard hold(place.lock);
    place.init_arguments.assign(argv, argv + argc);
  }
  if (Initialise(place) != 0) {
    return -1;
  }
  MarkStartTime(place);
  return StartService(place);
}

int Restart(void* server) {
  ServerPanelPlace& place = PlaceOf(server);
  bool initialised;
  {
    std::lock_guard hold(place.lock);
    initialised = place.initialised;
  }
  if (!initialised) {
    // The first initialisation failed (another process held the installation, say): the service
    // has never run, so there is nothing to stop, and it may succeed now.
    MarkStartTime(place);
    return Initialise(place) != 0 ? -1 : StartService(place);
  }
  place.state.run_state = kRestartRequested;
  StopService(place);
  MarkStartTime(place);
  std::this_thread::sleep_for(kRestartPause);
  if (StopSignalReceived()) {
    place.state.run_state = kShutdownRequested;
    return -1;
  }
  return StartService(place);
}

void ShutDown(void* server) {
  ServerPanelPlace& place = PlaceOf(server);
  place.state.run_state = kShutdownRequested;
  StopService(place);
}

int RunState(void* server) { return PlaceOf(server).state.run_state.load(); }

int Counters(void* server, PanelCounters* counters) {
  ServerPanelPlace& place = PlaceOf(server);
  std::unique_lock hold(place.service_lock, std::try_to_lock);
  if (!hold.owns_lock()) {
    return -1;
  }
  std::shared_ptr<Service> service = place.state.service.load();
  if (service == nullptr) {
    return -1;
  }
  PanelCounters sums{};
  auto since = Clock::now() - Clock::time_point(Clock::duration(place.start_ticks.load()));
  sums.run_seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  sums.connections = place.state.connection_count.load();
  for (const auto& slot : service->http.handlers) {
    {
      std::lock_guard slot_hold(slot->lock);
      sums.active_connections += slot->connections;
    }
    sums.requests += slot->context.stats.requests.load();
    sums.bytes_received += slot->context.stats.bytes_received.load();
    sums.bytes_sent += slot->context.stats.bytes_sent.load();
  }
  *counters = sums;
  return 0;
}

int LastStartError(void* server, char* text, int size) {
  ServerPanelPlace& place = PlaceOf(server);
  std::lock_guard hold(place.lock);
  return CopyOut(place.last_error, text, size);
}

int InstallPath(void* server, std::string_view tail, char* text, int size) {
  ServerPanelPlace& place = PlaceOf(server);
  std::lock_guard hold(place.lock);
  if (place.install_dir.empty()) {
    return CopyOut("", text, size);
  }
  return CopyOut(place.install_dir + std::string(tail), text, size);
}

int InstallDirectory(void* server, char* text, int size) {
  return InstallPath(server, "", text, size);
}

int ServerLogPath(void* server, char* text, int size) {
  return InstallPath(server, "/admin/qorserver.log", text, size);
}

int ConfigFilePath(void* server, char* text, int size) {
  return InstallPath(server, "/config/qorhttp.cfg", text, size);
}

int AdminPort(void* server) { return PlaceOf(server).state.admin_port.load(); }

}  // namespace

ServerPanelHost::ServerPanelHost(ServerState& state)
    : place_(std::make_unique<ServerPanelPlace>(state)) {
  std::string dir = FindInstallDir();
  if (IsDirectory(dir)) {
    ::setenv("QORDIR", dir.c_str(), 0);
  }
  table_.version = VELLOD_PANEL_HOST_VERSION;
  table_.server = place_.get();
  table_.start = Start;
  table_.restart = Restart;
  table_.shut_down = ShutDown;
  table_.run_state = RunState;
  table_.counters = Counters;
  table_.last_start_error = LastStartError;
  table_.install_dir = InstallDirectory;
  table_.server_log_path = ServerLogPath;
  table_.config_file_path = ConfigFilePath;
  table_.admin_port = AdminPort;
}

ServerPanelHost::~ServerPanelHost() = default;

}  // namespace vellod
