#pragma once

namespace vellod {

// CheckConfiguration()
//
// `vellod --check-config`: loads the message catalogue and "/config/qorhttp.cfg" and
// "/config/admin.cfg" of the installation directory with the real loader, printing every numbered
// message of the load on standard output. Returns the exit code: 0 when the main configuration has
// a document root, 1 otherwise. The server log is left as it is.
int CheckConfiguration();

}  // namespace vellod
