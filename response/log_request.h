#pragma once

#include <memory>

#include "http/http_request.h"  // a C record: ::HttpRequest
#include "http/parked_request.h"

namespace vellod {

struct HostConfig;

// The logs of a host a request may go to, as bits.
inline constexpr unsigned kMainLog = 1;  // the error log for a status of 400 or more when the
                                         // host has one, else the access log
inline constexpr unsigned kRefererLog = 2;
inline constexpr unsigned kBrowserLog = 4;
inline constexpr unsigned kEveryLog = kMainLog | kRefererLog | kBrowserLog;

// LogRequest()
//
// Writes the request to those of `targets` among the host's logs that the host has, without
// waiting: returns the targets whose line could not be written yet because the log writer's queue
// is full (0 when every line is written).
unsigned LogRequest(const HostConfig& host, const HttpRequest& request,
                    unsigned targets = kEveryLog);

// ParkForLogs()
//
// For the `pending` targets of a request that LogRequest() could not write: a parked request
// (polled) that holds a copy of the request and writes them once the writer has room, so that no
// line is dropped and no handler waits; its keep_alive() is the request's. Null when nothing is
// pending. `request` must still point into its receive buffer (request.buffer, request.received).
// `host` outlives the park (the handler holds its configuration).
std::unique_ptr<ParkedRequest> ParkForLogs(const HostConfig& host, const HttpRequest& request,
                                           unsigned pending);

}  // namespace vellod
