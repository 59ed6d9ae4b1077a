/*
 * Installs signal handlers that only write atomics: SIGTERM and SIGINT set the run state to the
 * stop value and raise a sticky flag, while SIGHUP moves the state to the restart value only from
 * 0, by compare-exchange.
 */
#include "platform/run_signals.h"

#include <signal.h>

#include <cerrno>

namespace vellod {
namespace {

static_assert(std::atomic<int>::is_always_lock_free, "stored from a signal handler");

std::atomic<int>* g_run_state = nullptr;
int g_stop_value = 0;
int g_restart_value = 0;
std::atomic<bool> g_stop_received{false};

void OnStop(int) {
  // errno is restored so that an interrupted call's error, read after the handler returns, stays
  // intact.
  int saved = errno;
  g_stop_received.store(true);
  g_run_state->store(g_stop_value);
  errno = saved;
}

void OnRestart(int) {
  int saved = errno;
  int running = 0;
  // When run_state is not 0, compare_exchange_strong leaves it unchanged, so a pending stop or
  // restart wins.
  g_run_state->compare_exchange_strong(running, g_restart_value);
  errno = saved;
}

void Install(int signal_number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(signal_number, &action, nullptr);
}

}  // namespace

void InstallRunStateSignals(std::atomic<int>& run_state, int stop_value, int restart_value) {
  g_run_state = &run_state;
  g_stop_value = stop_value;
  g_restart_value = restart_value;
  Install(SIGTERM, &OnStop);
  Install(SIGINT, &OnStop);
  Install(SIGHUP, &OnRestart);
}

bool StopSignalReceived() { return g_stop_received.load(); }

}  // namespace vellod
