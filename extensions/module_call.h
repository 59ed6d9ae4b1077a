#pragma once

#include <time.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "config/config_records.h"
#include "http/request_conditions.h"
#include "http/request_copy.h"
#include "platform/unique_fd.h"

namespace vellod {

class ModuleHost;
class ReadinessSet;

// The most reply text one module call may produce, and the most header text: beyond them the
// call ends with 500 and message 1123, never with a cut reply.
inline constexpr size_t kMaxModuleOutput = size_t{256} << 20;
inline constexpr size_t kMaxModuleHeaders = size_t{64} << 10;
// The reply area and header buffer a service or servlet module writes into.
inline constexpr int kModuleReplyRoom = 64 * 1024;
inline constexpr int kModuleHeaderRoom = 4096;

// TransmittedFile
//
// What HSE_REQ_TRANSMIT_FILE asked for: sent by the handler, through sendfile, once the call is
// back.
struct TransmittedFile {
  bool wanted = false;
  std::string head;
  UniqueFd file;  // a duplicate of the extension's descriptor
  int64_t offset = 0;
  int64_t length = 0;
  std::string tail;
};

// ModuleCall
//
// One module call and everything it needs, shared by the park that holds its connection and the
// thread that runs it (the handler's own, or a module thread). That thread fills it; the handler
// reads it only after `done`.
struct ModuleCall {
  RequestCopy copy;  // the request; its texts point into the copy
  ModuleHost* host = nullptr;  // runs the call
  // The precondition texts the record has no field for (If-Match, If-Unmodified-Since,
  // If-Range), in the copy's bytes; only the texts are read.
  RequestConditions conditions;
  char kind = 0;
  const ModuleEntry* module = nullptr;  // the configuration outlives every call
  int timeout_seconds = 30;             // the pending wait and ReadClient
  UniqueFd socket;                      // the client socket, duplicated: ReadClient reads it
  std::string script_name;              // ISAPI: the library's part of the path

  // The reply. ISAPI extensions write into the strings; service and servlet modules into the
  // fixed area and buffer, as their interface has it.
  std::string headers;
  std::string body;
  std::unique_ptr<char[]> reply_area;
  char module_headers[kModuleHeaderRoom] = {};
  TransmittedFile transmit;
  int status = 200;
  int result = 0;
  bool failed_late = false;  // a time limit or an output limit ended the call: 500, then close

  // Done: written by the module thread, read by the handler.
  std::atomic<bool> done{false};
  // The handler to wake once the call is done; null once the park is gone.
  std::mutex wake_lock;
  ReadinessSet* wake = nullptr;        // guarded by wake_lock
  std::atomic<bool> abandoned{false};  // the park has gone: stop waiting for the client
};

// FinishCall()
//
// Marks `call` done and wakes its handler, unless the park has gone.
void FinishCall(ModuleCall& call);

}  // namespace vellod
