/*
 * Picks the installation directory from three places in turn: a non-empty QORDIR, then a "qor"
 * directory beside the executable named by /proc/self/exe, then VELLOD_INSTALL_QORDIR. Whichever
 * wins is normalised.
 */
#include "base/install_dir.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "platform/files.h"

namespace vellod {
namespace {

std::string Normalised(std::string dir) {
  std::replace(dir.begin(), dir.end(), '\\', '/');
  while (dir.size() > 1 && dir.back() == '/') {
    dir.pop_back();
  }
  return dir;
}

std::string BesideExecutable() {
  char path[4096];
  // readlink does not terminate the buffer, so n is used as the length. A failure or an empty
  // result gives an empty string, which FindInstallDir passes over.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    return {};
  }
  std::string exe(path, static_cast<size_t>(n));
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) {
    return {};
  }
  return exe.substr(0, slash) + "/qor";
}

}  // namespace

std::string FindInstallDir() {
  if (const char* env = std::getenv("QORDIR"); env != nullptr && env[0] != '\0') {
    return Normalised(env);
  }
  if (std::string build = BesideExecutable(); !build.empty() && IsDirectory(build)) {
    return Normalised(build);
  }
  return Normalised(VELLOD_INSTALL_QORDIR);
}

}  // namespace vellod
