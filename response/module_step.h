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
  const HostConfig& host;
  int socket;
  HttpRequest& request;
  char* reply_area;
  int reply_room;
  HandlerContext& slot;
  ClientConnection& connection;
  ModuleEntry& module;
  std::string_view first_segment;
  // The key a session that this request starts gets (the module sees it as session_key).
  int kept_key = 0;
};

// ModuleRunner
//
// The host of the loadable module kinds (ISAPI extensions, service and servlet modules), which
// lives above this folder and is lent to the handlers through HandlerContext::modules.
class ModuleRunner {
 public:
  virtual ~ModuleRunner() = default;
  // Run()
  //
  // Takes the call of `step`'s module, whose request is prepared for it. Either answers at once
  // with the status the call gives (405 or 500 for a missing library, as a module's own status),
  // or parks the request on its connection (connection.parked set; the return value is then
  // unused): the module runs on a thread of the host while the handler serves its other
  // connections, and the park finishes the request with FinishModuleStep() once the call is done.
  virtual int Run(ModuleStep& step) = 0;
};
// BuiltInModuleHook
//
// The server's own administration module, which lives above this folder: answers `step` (the
// request's parameters already parsed) and returns the reply status, kStatusSentByModule when it
// has sent the reply itself. It leaves its reply flags in the request's param_count.
using BuiltInModuleHook = int (*)(ModuleStep& step);

// SetBuiltInModuleHook()
//
// Installs the built-in module once at start, before any handler runs. Without it, requests for
// the built-in module answer 500.
void SetBuiltInModuleHook(BuiltInModuleHook hook);

// RunModuleStep()
//
// Prepares the request for its module (client address text, reply area, header buffer, session
// id and key), runs the module by its kind, carries out the session step, and sends what the
// module left: its header lines and reply text, its reply parts, its text wrapped as a 200 reply,
// or the error reply for the status it set. A module kind whose host is missing answers 500 (405
// for service modules). Returns the module's result or the last send's; a failed send is absorbed.
// When the module's host parks the request, RunModuleStep() returns 0 at once and the park
// finishes it.
int RunModuleStep(ModuleStep& step);

// FinishModuleStep()
//
// What follows a module call that returned `status` and `result`: the status 600 of a module
// that sent its reply itself, the session step (step.kept_key is the key a new session gets), the
// reply flags, and the reply the module left (as RunModuleStep() sends it). Records the final
// status in the request. Returns the module's result or the last send's; a failed send clears
// keep_alive and is absorbed; any other exception writes message 1118.
int FinishModuleStep(ModuleStep& step, int status, int result);

}  // namespace vellod
