#pragma once

#include <time.h>

#include <string>
#include <string_view>

namespace vellod {

struct ServerConfig;

// UploadPartName()
//
// The hidden name a PUT of `name` writes its body to before it takes the target's place:
// "." + name + ".part-" + handler + "-" + connection number.
std::string UploadPartName(std::string_view name, int handler, int connection);

// IsUploadPartName()
//
// Whether a file name (one path segment) has the form UploadPartName() gives. Such files are
// never served, listed, replaced or deleted by a request: they hold an upload that may be cut.
bool IsUploadPartName(std::string_view name);

// RemoveStaleUploads()
//
// Removes the upload part files under every document root and alias target of `config` (its
// virtual hosts included) whose last write is more than `upload_limit` seconds before `now`: what
// uploads cut by a crash left behind. A live upload writes its file at least that often. Returns
// the number of files removed.
int RemoveStaleUploads(const ServerConfig& config, time_t now, int upload_limit);

}  // namespace vellod
