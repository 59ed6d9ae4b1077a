// Service and servlet modules: loading their libraries once, and calling them.

#include "extensions/service_modules.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "extensions/module_layout.h"
#include "platform/system_error.h"

namespace vellod {
namespace {

using ServiceEntry = int (*)(HttpRequest* request);
using ServletEntry = int (*)(char* request_text, HttpRequest* request, int header_length,
                             unsigned char trace_level);

// What a module call leaves: its result, and the status it set (405 for a result of -1 is the
// dispatcher's).
void Finish(ModuleCall& call, int result) {
  call.result = result;
  call.status = call.copy.request.status;
}

void Threw(ModuleCall& call) {
  LogMessage(kMsgReport, "Exception in Send Response");
  call.result = 0;
  call.status = 500;
}

}  // namespace

void* ModuleLibraries::EntryPoint(const ModuleEntry& module) {
  std::lock_guard<std::mutex> hold(guard_);
  auto found = loaded_.find(&module);
  if (found != loaded_.end()) {
    return found->second.entry_point;
  }
  Loaded loaded;
  std::string error;
  if (!loaded.library.Open(module.exec, DynamicLibrary::Lifetime::kUnload, error)) {
    LogMessage(kMsgSystemError, error);
    return nullptr;  // tried again on the next request
  }
  const char* name = module.kind == 'c' ? "ExecSvc" : "ExecServlet";
  loaded.entry_point = loaded.library.Symbol(name, error);
  if (loaded.entry_point == nullptr) {
    LogMessage(kMsgSystemError, error);
  }
  if (const auto* version =
          static_cast<const int*>(loaded.library.Symbol("vellod_module_interface"));
      version != nullptr && *version != kModuleInterfaceVersion) {
    LogMessage(kMsgSystemError, module.exec + ": " + SystemErrorText(ENOEXEC));
    loaded.entry_point = nullptr;
  }
  void* entry_point = loaded.entry_point;
  loaded_.emplace(&module, std::move(loaded));
  return entry_point;
}

int RebuildRequestText(char* buffer, int length) {
  for (int i = 0; i < length; ++i) {
    if (buffer[i] == '\0') {
      buffer[i] = i + 1 < length && buffer[i + 1] == '\n' ? '\r' : ' ';
    }
    if (buffer[i] == '\n' && i >= 1 &&
        (buffer[i - 1] == '\n' || (i >= 2 && buffer[i - 1] == '\r' && buffer[i - 2] == '\n'))) {
      return i + 1;
    }
  }
  return length;
}

void RunServiceCall(ModuleLibraries& libraries, ModuleCall& call) {
  auto entry = reinterpret_cast<ServiceEntry>(libraries.EntryPoint(*call.module));
  if (entry == nullptr) {
    call.status = 405;
    return;
  }
  try {
    Finish(call, entry(&call.copy.request));
  } catch (...) {
    Threw(call);
  }
}

void RunServletCall(ModuleLibraries& libraries, ModuleCall& call) {
  auto entry = reinterpret_cast<ServletEntry>(libraries.EntryPoint(*call.module));
  if (entry == nullptr) {
    call.status = 500;
    return;
  }
  HttpRequest& request = call.copy.request;
  const int length = request.received;
  // The request's bytes as the parser left them: every text of the record points into them, and
  // they are put back after the call.
  std::vector<char> saved(request.buffer, request.buffer + length);
  const int header_length = RebuildRequestText(request.buffer, length);
  try {
    Finish(call, entry(request.buffer, &request, header_length, call.module->trace_level));
  } catch (...) {
    Threw(call);
  }
  std::memcpy(request.buffer, saved.data(), saved.size());
}

}  // namespace vellod
