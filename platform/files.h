#pragma once

#include <string>
#include <string_view>

#include "platform/sys_result.h"

namespace vellod {

// ReadWholeFile()
//
// Replaces `out` with every byte of the file at `path`, read without any translation. Returns the
// byte count as `value`, or the errno of the failed open or read (then `out` is empty).
SysResult ReadWholeFile(const std::string& path, std::string& out);

// AppendToFile()
//
// Appends `bytes` with one write to the file at `path`, opened for appending; when `create` is true
// a missing file is created (mode 0644). Concurrent appenders never split each other's write.
SysResult AppendToFile(const std::string& path, std::string_view bytes, bool create);

// WriteWholeFile()
//
// Creates the file at `path` or empties it, then writes `bytes`. An empty `bytes` leaves an empty
// file.
SysResult WriteWholeFile(const std::string& path, std::string_view bytes);

// IsDirectory() / IsRegularFile()
//
// Whether `path` names an existing directory (or regular file), following symbolic links. Neither
// ever changes the current directory.
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);

}  // namespace vellod
