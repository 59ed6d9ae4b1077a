#pragma once

#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vellod {

struct ServerConfig;

// HandlerCounters
//
// One handler's statistics at one moment. The handler threads keep them; readers see each value
// as it was when read, so the values of one handler may belong to slightly different moments.
struct HandlerCounters {
  int connections = 0;
  int requests = 0;
  int replies = 0;
  uint64_t bytes_received = 0;
  uint64_t bytes_sent = 0;
};

// ListenAddress
//
// One listening address of the running service.
struct ListenAddress {
  std::string host;  // empty: every local address
  int port = 0;
  std::string protocol;  // "http", "smtp", "pop3", "imap4", "ftp", "nntp", "dbs"
};

// ServiceSnapshot
//
// What the administration shows of the running service.
struct ServiceSnapshot {
  bool running = false;  // false while a restart or a failed start leaves no service
  std::vector<HandlerCounters> handlers;  // in handler order
  std::vector<ListenAddress> listen;
  int connection_count = 0;  // connections accepted since the service started
  int admin_port = 0;
};

// AdminContext
//
// Everything the administration commands and pages need of the running server, filled once at
// start by the server's top. The administration reads the server only through it.
struct AdminContext {
  std::string install_dir;  // forward slashes, no trailing slash
  time_t started = 0;       // when the server process started
  // The configuration of the running service (qorhttp.cfg), or null while none is loaded; the
  // holder keeps it alive across a restart.
  std::function<std::shared_ptr<const ServerConfig>()> main_config;
  // Fills a snapshot of the service.
  std::function<void(ServiceSnapshot&)> snapshot;
  // Asks for a restart of the service; the server carries it out within a second.
  std::function<void()> request_restart;
  // Whether a requested restart is still under way.
  std::function<bool()> restart_pending;
};

// SetAdminContext() / TheAdminContext()
//
// The record the server registered; set once before any administration request is served (tests
// set their own). TheAdminContext() of an unset record has empty functions and texts.
void SetAdminContext(AdminContext context);
const AdminContext& TheAdminContext();

// MainConfig() / TakeSnapshot()
//
// The context's main configuration (null when none or not registered) and a snapshot of the
// service (empty when not registered).
std::shared_ptr<const ServerConfig> MainConfig();
ServiceSnapshot TakeSnapshot();

}  // namespace vellod
