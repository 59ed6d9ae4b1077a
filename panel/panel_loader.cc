#include "panel/panel_loader.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "panel/panel_host.h"
#include "panel/server_panel_host.h"
#include "platform/dynamic_library.h"

namespace vellod {
namespace {

constexpr const char kPanelLibraryName[] = "libvellod_panel.so";

// Beside the program in a build tree; in the installed library directory otherwise.
std::vector<std::string> PanelLibraryPaths() {
  std::vector<std::string> paths;
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string path(exe, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    if (slash != std::string::npos) {
      paths.push_back(path.substr(0, slash + 1) + kPanelLibraryName);
    }
  }
  paths.push_back(std::string(VELLOD_PANEL_LIBRARY_DIR) + "/" + kPanelLibraryName);
  return paths;
}

}  // namespace

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
      return true;
    }
  }
  return false;
}

bool ControlPanelWanted(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char first = argv[i][0];
    if (first == 'c' || first == 'C' || first == 's' || first == 'S') {
      return false;
    }
  }
  return HasDisplay();
}

int RunControlPanel(ServerState& state, int argc, char** argv) {
  // A missing library is the usual case on a server. When none loads, the error worth telling is
  // that of a library that is there and failed (its toolkit is missing, say), else the last one.
  DynamicLibrary library;
  std::string reported;
  bool reported_exists = false;
  for (const std::string& path : PanelLibraryPaths()) {
    std::string error;
    // The panel's toolkit keeps threads and exit handlers of its own: its code stays mapped.
    if (library.Open(path, DynamicLibrary::Lifetime::kKeepLoaded, error)) {
      break;
    }
    bool exists = ::access(path.c_str(), F_OK) == 0;
    if (!reported_exists) {
      reported = error;
      reported_exists = exists;
    }
  }
  auto run = reinterpret_cast<VellodPanelRun>(library.Symbol(VELLOD_PANEL_ENTRY));
  if (run == nullptr) {
    std::fprintf(stderr, "vellod: no control panel (%s); running as with S\n",
                 library.loaded() ? VELLOD_PANEL_ENTRY : reported.c_str());
    return VELLOD_PANEL_UNAVAILABLE;
  }
  ServerPanelHost host(state);
  int code = run(&host.table(), argc, argv);
  if (code == VELLOD_PANEL_UNAVAILABLE) {
    std::fputs("vellod: no display; running as with S\n", stderr);
  }
  return code;
}

}  // namespace vellod
