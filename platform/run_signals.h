#pragma once

#include <atomic>

namespace vellod {

// InstallRunStateSignals()
//
// From now on SIGTERM and SIGINT store `stop_value` into `run_state` and are remembered
// (StopSignalReceived()); SIGHUP stores `restart_value` only while `run_state` is 0, so it never
// turns a shutdown into a restart. The handlers do nothing else. `run_state` must outlive the
// process's handling of these signals (a global).
void InstallRunStateSignals(std::atomic<int>& run_state, int stop_value, int restart_value);

// StopSignalReceived()
//
// Whether SIGTERM or SIGINT arrived since InstallRunStateSignals(); stays true afterwards, so a
// stop request is not lost when run_state is overwritten by a start that was already under way.
bool StopSignalReceived();

}  // namespace vellod
