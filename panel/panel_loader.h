#pragma once

namespace vellod {

struct ServerState;

// HasDisplay()
//
// Whether the session names a display: DISPLAY or WAYLAND_DISPLAY is set and not empty.
bool HasDisplay();

// ControlPanelWanted()
//
// Whether the command line asks for the control panel and a display is there for it: no argument
// is a C or S switch (the first character decides, in either case, as for the server's switches).
bool ControlPanelWanted(int argc, char** argv);

// RunControlPanel()
//
// Loads the control panel library (libvellod_panel.so beside the program, else in the installed
// library directory) and runs the panel on the server of `state` until it is shut down. Returns
// the process's exit code, or VELLOD_PANEL_UNAVAILABLE when there is no panel to run: the library
// is missing or cannot be loaded, or it found no usable display. Then nothing was started, and
// standard error says why.
int RunControlPanel(ServerState& state, int argc, char** argv);

}  // namespace vellod
