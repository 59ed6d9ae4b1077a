#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "config/server_config.h"
#include "engine/http_service.h"
#include "extensions/module_host.h"
#include "http/bandwidth_budget.h"
#include "response/file_cache.h"
#include "response/name_resolver.h"

namespace vellod {

// Service
//
// What one start of the HTTP service builds and its stop releases: the configuration snapshot,
// the file cache, the bandwidth budget, the client names' resolver, the listeners and handlers,
// and the service's threads. Owned by ServerState::service; the handlers hold the configuration
// themselves, so it outlives them whatever order the rest is released in.
struct Service {
  std::shared_ptr<const ServerConfig> config;
  std::unique_ptr<FileCache> file_cache;
  BandwidthBudget bandwidth;
  // The client names' resolver and its thread, when a host looks client names up; the handlers
  // ask it, so it is released after them.
  std::unique_ptr<NameResolver> names;
  // The module threads and libraries; the handlers lend it to their module requests, so it is
  // released after them and before the configuration its libraries belong to.
  std::unique_ptr<ModuleHost> modules;
  HttpService http;
  std::jthread clock_thread;       // stopped through its stop token
  std::jthread log_writer_thread;  // stopped through its stop token
  std::thread http_listener;
  // The listener thread says here that it has ended, so that the start can wait for that with a
  // time-out (a thread join cannot time out).
  std::mutex listener_lock;
  std::condition_variable listener_ended_signal;
  bool listener_ended = true;  // guarded by listener_lock
};

}  // namespace vellod
