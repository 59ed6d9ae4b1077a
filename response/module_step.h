#pragma once

#include <string_view>

#include "config/config_records.h"
#include "config/server_config.h"
#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct HandlerContext;
struct ClientConnection;

// Bits of the reply flags a module leaves in param_count.
inline constexpr int kReplyFlagClose = 1;
inline constexpr int kReplyFlagWrap = 4;
// A module that sent its whole reply itself says so with this status.
inline constexpr int kStatusSentByModule = 600;

// ModuleStep
//
// A request that a module answers: the module found by the path's first segment or extension.
struct ModuleStep {
  const ServerConfig& host;
  int socket;
  HttpRequest& request;
  char* reply_area;
  int reply_room;
  HandlerContext& slot;
  ClientConnection& connection;
  ModuleEntry& module;
  std::string_view first_segment;
};

// RunModuleStep()
//
// Prepares the request for its module (client address text, reply area, header buffer, session
// id and key), runs the module by its kind, carries out the session step, and sends what the
// module left: its header lines and reply text, its reply parts, its text wrapped as a 200 reply,
// or the error reply for the status it set. A module kind whose host is missing answers 500 (405
// for service modules). Returns the module's result or the last send's; a failed send is absorbed.
int RunModuleStep(ModuleStep& step);

}  // namespace vellod
