#pragma once

#include <chrono>

namespace vellod {

struct Service;

// The HTTP listener thread of a running service and the release that the start and the stop of
// the service share. Called only from the thread that starts and stops the service.

// StartHttpListener()
//
// Starts the service's http_listener thread on HttpListener(service.http) and notes when it ends.
// Throws std::system_error when the thread cannot be created.
void StartHttpListener(Service& service);

// WaitHttpListener()
//
// Waits up to `timeout` for the listener thread to end; when it has ended (or none runs), joins it
// and returns true.
bool WaitHttpListener(Service& service, std::chrono::milliseconds timeout);

// ReleaseService()
//
// Releases what a start built, in the order of a stop, once no handler thread runs any more: stops
// and joins the clock thread, releases the handler table and the configuration (which writes every
// log's lines through the still running writer), then stops the writer and releases the file
// cache and the listening addresses. Safe on a partly built or already released service.
void ReleaseService(Service& service);

}  // namespace vellod
