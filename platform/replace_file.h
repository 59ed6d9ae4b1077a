#pragma once

#include <string>
#include <string_view>

#include "platform/sys_result.h"

namespace vellod {

// ReplaceFileAtomically()
//
// Makes `bytes` the content of the file at `path` so that a crash at any moment leaves either the
// old file or the new one, never a part of either: the bytes go to a new temporary file beside it
// (same directory, name beginning with "." so that listings skip it), are flushed to the disk, and
// the temporary file is renamed over `path`; then the directory is flushed so that the rename
// lasts. A file that did not exist is created (mode 0644); an existing file keeps its permission
// bits. Returns 0, or the errno of the step that failed (the temporary file is removed then and
// `path` is unchanged).
SysResult ReplaceFileAtomically(const std::string& path, std::string_view bytes);

// RemoveFile()
//
// Removes the file at `path`. Returns 0, or the errno of unlink (ENOENT when there was none).
SysResult RemoveFile(const std::string& path);

}  // namespace vellod
