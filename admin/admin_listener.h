#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellod {

class PublishedErrorReplies;
struct DebugDump;
struct SessionTable;
class SignInThrottle;

// AdminPlace
//
// What the administration listener serves with, across every restart of the HTTP service: the
// process's installation, stop signal, error replies, sessions and debug dumps. None of it is
// owned here; all of it outlives the listener thread.
struct AdminPlace {
  std::string install_dir;
  const std::atomic<int>* run_state = nullptr;  // the thread ends at 2 (shutdown)
  std::atomic<uint16_t>* admin_port = nullptr;  // receives the port, for the control panel
  const PublishedErrorReplies* error_replies = nullptr;
  SessionTable* sessions = nullptr;
  const std::atomic<int>* generation = nullptr;
  const DebugDump* debug = nullptr;
  SignInThrottle* sign_ins = nullptr;  // null: failed sign-ins are not throttled
};

// AdminListener()
//
// The administration listener thread, started once per process: loads "/config/admin.cfg" of the
// installation (none, or not writable: no administration port, no message), listens on its
// address with one handler thread of its own and stores the port in `place.admin_port`, until the
// run state becomes 2. Messages 1119/1107 (bind), 1106 (listen), 1317 (host), 1112 (accept).
void AdminListener(const AdminPlace& place);

// AdminAddress / ParseAdminAddress()
//
// The address of the administration port from its "httplisten" value. A value with a dot or a
// colon is "host:port" (no colon: the host alone, port 8080); any other value is a port on all
// addresses (not a number: 0, a port the system chooses). A port above 64000 or below 0 becomes
// 8080.
struct AdminAddress {
  std::string host;  // empty: all local addresses
  int port = 0;
};
AdminAddress ParseAdminAddress(std::string_view value);

}  // namespace vellod
