#pragma once

#include <chrono>

namespace vellod {

// The HTTP listener thread of the running service and the bookkeeping that the start and the stop
// of the service share. Called only from the thread that starts and stops the service.

// StartHttpListener()
//
// Starts g_server.http_listener on HttpListener(g_server.listen_table) and notes when it ends.
// Throws std::system_error when the thread cannot be created.
void StartHttpListener();

// WaitHttpListener()
//
// Waits up to `timeout` for the listener thread to end; when it has ended (or none runs), joins it
// and returns true.
bool WaitHttpListener(std::chrono::milliseconds timeout);

// ServiceRunning() / SetServiceRunning()
//
// Whether a start succeeded and its stop has not yet run.
bool ServiceRunning();
void SetServiceRunning(bool running);

// ReleaseService()
//
// Releases what a start built, in the order of a stop, once no handler thread runs any more: stops
// and joins the clock thread, releases the configuration, the handler table and the listening
// addresses, and clears the banners. Safe on a partly built or already released service.
void ReleaseService();

}  // namespace vellod
