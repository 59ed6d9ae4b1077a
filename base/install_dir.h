#pragma once

#include <string>

namespace vellod {

// FindInstallDir()
//
// The installation directory: $QORDIR when it is set and not empty; otherwise "qor" beside the
// running executable when that directory exists (a build tree); otherwise the data directory of
// an installed copy. Backslashes become forward slashes and a trailing slash is dropped.
std::string FindInstallDir();

}  // namespace vellod
