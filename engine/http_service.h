#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/handler_pool.h"
#include "engine/handler_slot.h"
#include "http/listen_table.h"

namespace vellod {

// HttpService
//
// What one start of the HTTP service runs: its listening addresses, its handler table and their
// load, the banners of the greeting-only ports and its counters. Built by the start, served by the
// HTTP listener thread (which runs the handlers), released by the stop once the listener ended.
struct HttpService {
  ListenTable listen_table;
  std::vector<std::unique_ptr<HandlerSlot>> handlers;  // the handler table
  HandlerLoad handler_load;
  std::string banner_head[7];  // by protocol: smtp, pop3, imap4, ftp, nntp
  std::string banner_tail;     // smtp only
  // Counters of the process that this start adds to (connections accepted, receptions); null:
  // not counted.
  std::atomic<int>* connection_count = nullptr;
  std::atomic<int>* receive_count = nullptr;
  // The stop signal: 0 running, 1 restart requested, 2 shutdown requested.
  const std::atomic<int>* run_state = nullptr;
  int iotimeout = 0;  // the listening sockets' send and receive time-out; 0: none
  int conn_per_client = 0;  // connections one client address may hold; 0: any number
  // Why the listener ended early; written by the listener thread before it ends, read by the
  // starting thread after it has seen the end.
  char start_error[100] = {};
};

}  // namespace vellod
