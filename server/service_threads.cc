#include "server/service_threads.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "access/sessions.h"
#include "engine/http_listener.h"
#include "server/server_state.h"

namespace vellod {
namespace {

// The listener thread says here that it has ended, so that the start can wait for that with a
// time-out (a thread join cannot time out).
std::mutex g_listener_lock;
std::condition_variable g_listener_ended_signal;
bool g_listener_ended = true;  // guarded by g_listener_lock

bool g_service_running = false;  // the starting and stopping thread's own

void RunHttpListener() {
  HttpListener(g_server.listen_table);
  {
    std::lock_guard<std::mutex> hold(g_listener_lock);
    g_listener_ended = true;
  }
  g_listener_ended_signal.notify_all();
}

}  // namespace

void StartHttpListener() {
  {
    std::lock_guard<std::mutex> hold(g_listener_lock);
    g_listener_ended = false;
  }
  try {
    g_server.http_listener = std::thread(RunHttpListener);
  } catch (...) {
    std::lock_guard<std::mutex> hold(g_listener_lock);
    g_listener_ended = true;
    throw;
  }
}

bool WaitHttpListener(std::chrono::milliseconds timeout) {
  {
    std::unique_lock<std::mutex> hold(g_listener_lock);
    if (!g_listener_ended_signal.wait_for(hold, timeout, [] { return g_listener_ended; })) {
      return false;
    }
  }
  if (g_server.http_listener.joinable()) {
    g_server.http_listener.join();
  }
  return true;
}

bool ServiceRunning() { return g_service_running; }

void SetServiceRunning(bool running) { g_service_running = running; }

void ReleaseService() {
  if (g_server.clock_thread.joinable()) {
    g_server.clock_thread.request_stop();
    g_server.clock_thread.join();
  }
  // The handler slots point into the configuration: they go first.
  g_server.handlers.clear();
  g_server.config.reset();
  // Releasing the configuration has written every one of its logs' lines through the writer;
  // only now does the writer stop.
  if (g_server.log_writer_thread.joinable()) {
    g_server.log_writer_thread.request_stop();
    g_server.log_writer_thread.join();
  }
  ReleaseSessionTable();
  ReleaseFileCache();
  g_server.listen_table.Clear();
  for (std::string& head : g_server.banner_head) {
    head.clear();
  }
  g_server.banner_tail.clear();
}

}  // namespace vellod
