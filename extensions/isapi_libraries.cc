#include "extensions/isapi_libraries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <utility>

#include "platform/confined_files.h"
#include "platform/files.h"
#include "platform/unique_fd.h"

namespace vellod {
namespace {

// The real path (no links) of an open file, for the loader: the file opened below the root is the
// file loaded.
bool RealPathOf(int fd, std::string& path) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) {
    return false;
  }
  path.assign(target, static_cast<size_t>(length));
  return true;
}

// The library a path names, confined below its root; 404 when there is none.
int Confine(const std::string& path, size_t root_length, std::string& real_path) {
  UniqueFd fd;
  FileStatus status;
  if (!OpenConfined(path, root_length, O_RDONLY, 0, fd).ok() ||
      !StatusOfFd(fd.get(), status).ok() || !status.is_regular || !RealPathOf(fd.get(), real_path)) {
    return 404;
  }
  return 0;
}

}  // namespace

int IsapiLibraries::Find(const std::string& root, std::string_view script_name, IsapiEntry& entry,
                         std::string& error) {
  if (root.empty() || script_name.empty()) {
    return 404;
  }
  std::string path = root;
  path.append(script_name);
  const time_t now = std::time(nullptr);
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto known = found_.find(path);
    if (known != found_.end() && now - known->second.checked < kIsapiLibraryRecheckSeconds) {
      entry = known->second.entry;
      return 0;
    }
  }
  // The path is looked at again: it may lead elsewhere now, or nowhere.
  Found found;
  if (Confine(path, root.size(), found.entry.real_path) != 0) {
    std::lock_guard<std::mutex> hold(lock_);
    found_.erase(path);
    return 404;
  }
  if (!found.library.Open(found.entry.real_path, DynamicLibrary::Lifetime::kKeepLoaded, error)) {
    return 500;
  }
  found.entry.get_version = reinterpret_cast<PFN_GETEXTENSIONVERSION>(
      found.library.Symbol("GetExtensionVersion", error));
  if (found.entry.get_version == nullptr) {
    return 500;
  }
  found.entry.extension_proc =
      reinterpret_cast<PFN_HTTPEXTENSIONPROC>(found.library.Symbol("HttpExtensionProc", error));
  if (found.entry.extension_proc == nullptr) {
    return 500;
  }
  found.checked = now;
  entry = found.entry;
  std::lock_guard<std::mutex> hold(lock_);
  found_.insert_or_assign(std::move(path), std::move(found));
  return 0;
}

}  // namespace vellod
