#pragma once

#include <cstddef>
#include <string_view>

#include "platform/sys_result.h"
#include "platform/unique_fd.h"

namespace vellod {

// The files a request reaches lie below its root directory (a document root or an alias target):
// `path` is that root followed by the rest of the path, and `root_length` the root's length in
// it. Neither ".." nor a symbolic link may lead out of the root; links that stay inside it are
// followed. A `root_length` of 0 confines nothing. Each returns 0 or an errno (EXDEV for a way out
// of the root).

// OpenConfined()
//
// Opens the file with `flags` (O_CLOEXEC is added; `mode` for a created file). Opening never
// blocks on a FIFO: reads open with O_NONBLOCK, which regular files ignore.
SysResult OpenConfined(std::string_view path, size_t root_length, int flags, int mode,
                       UniqueFd& fd);

// OpenConfinedParent()
//
// Opens the directory that holds the entry `path` names (O_PATH) and gives the entry's bare name,
// for the *at() calls that create, rename or remove it. EISDIR when `path` ends with "/".
SysResult OpenConfinedParent(std::string_view path, size_t root_length, UniqueFd& directory,
                             std::string& name);

// RemoveConfined()
//
// Removes the file (not a directory) at `path`; a final symbolic link is removed itself.
SysResult RemoveConfined(std::string_view path, size_t root_length);

}  // namespace vellod
