#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vellod {

// A program to start: its name (looked up in PATH when it has no "/") and its arguments, argv[0]
// first. Nothing of it passes through a shell.
using Command = std::vector<std::string>;

// SpawnDetached()
//
// Starts `command` in a session of its own (its own process group, so that a Ctrl-C meant for the
// server never reaches it) with this process's environment, and does not wait for it; the panel
// collects its exit status when it ends. Returns 0, or the errno of the failed start (ENOENT when
// the program is not found). Call on the window thread.
int SpawnDetached(const Command& command);

// BrowserCommand()
//
// The command that opens `url` in the user's web browser: xdg-open with the URL.
Command BrowserCommand(std::string_view url);

// EditorCommands()
//
// The commands that open the text file `path` for editing, the best first: the editor named by
// `visual`, else by `editor` (the values of $VISUAL and $EDITOR; their blank-separated words are
// the program and its options) in a terminal (x-terminal-emulator -e), then xdg-open with the
// path. Without either editor only the xdg-open command.
std::vector<Command> EditorCommands(std::string_view visual, std::string_view editor,
                                    std::string_view path);

// AdminSiteAddress()
//
// The address of the administration site's start page on this machine's loopback host name.
std::string AdminSiteAddress(int admin_port);

}  // namespace vellod
