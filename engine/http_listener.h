#pragma once

namespace vellod {

struct ListenTable;

// HttpListener()
//
// The HTTP listener thread of one start: opens every address of `table`, starts the handler
// threads, accepts and hands connections over until run_state becomes non-zero, then stops its
// handlers. Ends early, leaving the reason in g_server.start_error, when it cannot open its
// addresses.
void HttpListener(ListenTable& table);

// AdminListener()
//
// The administration listener thread, once per process: loads "/config/admin.cfg", listens on its
// port with one handler thread of its own, until shutdown.
void AdminListener();

}  // namespace vellod
