#include "server/service_threads.h"

#include <mutex>
#include <thread>

#include "engine/http_listener.h"
#include "server/service.h"

namespace vellod {
namespace {

void RunHttpListener(Service& service) {
  HttpListener(service.http);
  {
    std::lock_guard<std::mutex> hold(service.listener_lock);
    service.listener_ended = true;
  }
  service.listener_ended_signal.notify_all();
}

}  // namespace

void StartHttpListener(Service& service) {
  {
    std::lock_guard<std::mutex> hold(service.listener_lock);
    service.listener_ended = false;
  }
  try {
    service.http_listener = std::thread(RunHttpListener, std::ref(service));
  } catch (...) {
    std::lock_guard<std::mutex> hold(service.listener_lock);
    service.listener_ended = true;
    throw;
  }
}

bool WaitHttpListener(Service& service, std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> hold(service.listener_lock);
    if (!service.listener_ended_signal.wait_for(hold, timeout,
                                                [&] { return service.listener_ended; })) {
      return false;
    }
  }
  if (service.http_listener.joinable()) {
    service.http_listener.join();
  }
  return true;
}

void ReleaseService(Service& service) {
  if (service.clock_thread.joinable()) {
    service.clock_thread.request_stop();
    service.clock_thread.join();
  }
  // The handler slots hold the configuration too: they go first.
  service.http.handlers.clear();
  service.names.reset();  // does not wait for a look-up that hangs
  service.modules.reset();  // waits for the module calls under way, unloads module libraries
  service.config.reset();
  // Releasing the configuration has written every one of its logs' lines through the writer;
  // only now does the writer stop.
  if (service.log_writer_thread.joinable()) {
    service.log_writer_thread.request_stop();
    service.log_writer_thread.join();
  }
  service.file_cache.reset();
  service.http.listen_table.Clear();
  for (std::string& head : service.http.banner_head) {
    head.clear();
  }
  service.http.banner_tail.clear();
}

}  // namespace vellod
