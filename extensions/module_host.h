#pragma once

#include <memory>

#include "extensions/isapi_libraries.h"
#include "extensions/module_call.h"
#include "extensions/module_threads.h"
#include "extensions/service_modules.h"
#include "response/module_step.h"

namespace vellod {

// How many module calls run at once at most; further calls wait for a free module thread.
inline constexpr int kMostModuleThreads = 64;

// ModuleHost
//
// The host of ISAPI extensions and service and servlet modules for one start of the service: its
// module threads and the module libraries of its configuration. A request for a module is parked
// on its connection while its call runs: on the handler's own thread once the handler's turn is
// over (a call that runs long goes on there while the handler's loop moves to another thread), or
// on a module thread when the handler cannot take it, which wakes the handler when the call is
// done. The handler then sends the reply and logs the request. Released after the handlers: waits for the calls under way, then unloads the service
// and servlet module libraries (ISAPI libraries stay loaded for the life of the process).
class ModuleHost final : public ModuleRunner {
 public:
  explicit ModuleHost(int most_threads = kMostModuleThreads);
  ~ModuleHost() override = default;

  int Run(ModuleStep& step) override;

 private:
  void Execute(const std::shared_ptr<ModuleCall>& call);
  // A call its handler runs on its own thread.
  static void RunLocal(const std::shared_ptr<void>& what);

  ModuleLibraries libraries_;
  IsapiLibraries isapi_libraries_;
  ModuleThreads threads_;  // declared last: its threads end before the libraries go
};

}  // namespace vellod
