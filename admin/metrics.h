#pragma once

#include <time.h>

#include <string>

#include "admin/admin_context.h"
#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct HandlerContext;
struct ClientConnection;

// FormatMetrics()
//
// The service's statistics in the Prometheus text exposition format (version 0.0.4): whether the
// service runs, the process's start time and uptime at `now`, the handler count, and per handler
// (label handler="1"...) its connections and its request, reply and byte counters; the counters
// start again at 0 when the service restarts, as Prometheus expects of a counter reset. Label
// values are escaped as the format asks.
std::string FormatMetrics(const ServiceSnapshot& snapshot, time_t started, time_t now);

// AnswerMetrics()
//
// Sends FormatMetrics() of the current snapshot as a complete 200 reply of type
// "text/plain; version=0.0.4" that no cache keeps, and returns the status that tells the
// dispatcher the module has sent its reply itself. A failed send throws SendFailure.
int AnswerMetrics(HttpRequest& request, HandlerContext* slot, ClientConnection* connection);

}  // namespace vellod
