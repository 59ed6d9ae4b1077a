#pragma once

#include <span>

namespace vellod {

struct ServerState;

// ServerInit()
//
// Once per process: finds the installation directory, computes the zone text and the clock, reads
// the switches (C, S, Dn), loads the message catalogue, takes the single-instance lock and starts
// the administration listener. Returns 0, or -1 with a one-line reason in `error` (at least 200
// bytes).
int ServerInit(ServerState& state, int argc, char** argv, std::span<char> error);

// ServerStart()
//
// Starts the HTTP service: configuration, host identity, error replies, listening addresses,
// handler table, clock, log writer and listener threads. Returns 0 when it runs, -1 when it could
// not start (then `error` may hold a reason; callers clear it first). run_state is 0 afterwards.
int ServerStart(ServerState& state, std::span<char> error);

// ServerStop()
//
// Stops the HTTP service after run_state was set to 1 (restart) or 2 (shutdown); writes the run's
// statistics. Returns run_state.
int ServerStop(ServerState& state);

// ConsoleWait()
//
// Blocks until the operator confirms a stop at the console ("x", then "y") or run_state becomes
// non-zero by other means.
void ConsoleWait(ServerState& state);

}  // namespace vellod
