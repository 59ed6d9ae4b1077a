#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "extensions/isapi_libraries.h"
#include "extensions/module_call.h"
#include "extensions/sdk/isapi.h"

namespace vellod {

// The interface version handed to extensions.
inline constexpr DWORD kIsapiVersion = 0x50000;
// The longest library path.
inline constexpr size_t kMaxLibraryPath = 1023;

// IsapiContext
//
// One extension call; its address is the ConnID that the extension hands back in every callback.
// Owned by the call's thread through a shared_ptr; a pending request whose extension never
// reports back leaves it alive for good, so that a late callback of the extension's own thread
// still finds it (closed).
struct IsapiContext {
  std::shared_ptr<ModuleCall> call;
  EXTENSION_CONTROL_BLOCK ecb{};
  HSE_VERSION_INFO version{};
  std::string library_path;
  PFN_HSE_IO_COMPLETION completion = nullptr;  // kept, never called: all I/O is synchronous
  void* completion_context = nullptr;
  DWORD return_value = 0;
  int status_number = 0;        // parsed by the header requests
  bool over_limit = false;      // output or header text beyond its limit
  bool read_timed_out = false;  // ReadClient waited out its time limit
  char empty_text[1] = {};      // what absent texts of the control block point at
  // The wait of a pending request.
  std::mutex lock;
  std::condition_variable signal;
  bool done_with_session = false;  // guarded by lock
  // Held by every callback while it runs; once `closed` is set under it, a late callback (of a
  // pending request given up) does nothing.
  std::mutex use_lock;
  bool closed = false;  // guarded by use_lock

  // Close() ends the callbacks' use of the call.
  void Close() {
    std::lock_guard<std::mutex> hold(use_lock);
    closed = true;
  }
};

// CallbackScope
//
// A callback's hold on the context behind its ConnID: `context` is null when there is none or
// its call is over.
class CallbackScope {
 public:
  explicit CallbackScope(HCONN conn);
  IsapiContext* context = nullptr;

 private:
  std::unique_lock<std::mutex> hold_;
};

// RunIsapiCall()
//
// Runs the ISAPI extension the call's request names, on the calling thread: confines the
// library path to the request's root directory (404 when it leads out or is not a regular file),
// finds or loads the library (through `libraries`), calls GetExtensionVersion and HttpExtensionProc, waits for a pending request
// up to the call's time limit, and leaves the reply (header text with Content-Length, body, or a
// file to transmit) and the status in the call. Writes message 1112 for a library that cannot be
// used or an extension that throws, 1123 for output beyond its limit and 1124 for a time limit.
void RunIsapiCall(IsapiLibraries& libraries, const std::shared_ptr<ModuleCall>& call);

// RunIsapiExtension()
//
// The extension call proper for a prepared context and its library: 0 when the request was
// handled (also with status 500), -1 when HttpExtensionProc threw.
int RunIsapiExtension(IsapiContext& context, const IsapiEntry& library);

// The callbacks of the control block.
BOOL GetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
BOOL WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved);
BOOL ReadClient(HCONN conn, LPVOID buffer, LPDWORD size);
BOOL ServerSupportFunction(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                           LPDWORD data_type);

// AddContentLength()
//
// Completes the header text of an extension's reply: a Date line when it has none, and a
// Content-Length line of `body_length` (before its blank line) when it has none; the text ends in
// a blank line afterwards.
void AddContentLength(std::string& headers, size_t body_length, const char* date);

}  // namespace vellod
