#pragma once

#include <string>
#include <string_view>

namespace vellod {

// The configuration files that commit and restore handle, in their order.
inline constexpr std::string_view kManagedFiles[] = {"qorhttp.cfg", "mime.txt", "qorservlet.cfg"};

// WorkingCopyPath()
//
// The working copy of the configuration file at `path`: the same path with the code of its last
// character increased by one (qorhttp.cfg -> qorhttp.cfh, mime.txt -> mime.txu). Edits go there
// until a commit puts it in the file's place or a restore removes it.
std::string WorkingCopyPath(std::string_view path);

// IsPlainFileName()
//
// Whether `name` names a file directly in the configuration directory: not empty, no "/", no
// backslash, not "." and without "..".
bool IsPlainFileName(std::string_view name);

// CommitWorkingCopies()
//
// For each managed file of `config_dir` (the installation's "config" directory, without a trailing
// slash) whose working copy exists, in order: the working copy's bytes replace the live file
// atomically (ReplaceFileAtomically(), so the live file is always whole, old or new), then the
// working copy is removed. A failed replacement stops the walk with "Failed to commit the
// configuration" and message 1112; a failed removal still counts as committed, writes message 1112
// and leaves its system text as the step's message. Returns the reply text: "No change in
// configuration done" when nothing was committed and nothing failed, "Configuration commited" when the last step left
// no message, else that message.
std::string CommitWorkingCopies(const std::string& config_dir);

// RestoreWorkingCopies()
//
// Removes the working copies of the managed files. Returns "Configuration Restored" when at least
// one was removed, else "No change in configuration done".
std::string RestoreWorkingCopies(const std::string& config_dir);

}  // namespace vellod
