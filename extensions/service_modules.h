#pragma once

#include <map>
#include <memory>
#include <mutex>

#include "config/config_records.h"
#include "extensions/module_call.h"
#include "http/http_request.h"  // a C record: ::HttpRequest
#include "platform/dynamic_library.h"

namespace vellod {

// ModuleLibraries
//
// The service and servlet module libraries of one configuration, each loaded once on its first
// request and unloaded when the configuration is released (the service stops or restarts).
class ModuleLibraries {
 public:
  // EntryPoint()
  //
  // The entry point ("ExecSvc" for kind 'c', else "ExecServlet") of `module`'s library, loading
  // the library on first use: once, even when its first requests come on several threads. Null
  // when the library cannot be loaded (tried again on the next request; message 1112), when it
  // lacks the entry point (kept loaded; not looked for again) or when it declares another
  // interface version (message 1112).
  void* EntryPoint(const ModuleEntry& module);

 private:
  struct Loaded {
    DynamicLibrary library;
    void* entry_point = nullptr;
  };
  std::mutex guard_;
  std::map<const ModuleEntry*, Loaded> loaded_;  // guarded by guard_: module_libraries
};

// RebuildRequestText()
//
// Undoes the parser's cuts in the request's head at `buffer` (`length` bytes): the zero behind
// the target and behind each kept header value becomes the line's carriage return when a line
// feed follows, else a blank. Returns the head's length through its empty line (`length` when it
// has none).
int RebuildRequestText(char* buffer, int length);

// RunServiceCall() / RunServletCall()
//
// Call the module's entry point with the call's request on the calling module thread, leaving
// its status and result in the call: a missing library or entry point gives 405 (service) or 500
// (servlet); an exception the module throws writes message 1118 and gives 500. A servlet sees the
// request text as received; the request's bytes are put back as they were afterwards.
void RunServiceCall(ModuleLibraries& libraries, ModuleCall& call);
void RunServletCall(ModuleLibraries& libraries, ModuleCall& call);

}  // namespace vellod
