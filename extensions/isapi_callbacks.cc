// The reading and writing callbacks of an extension: its output into the call's reply, the rest
// of the request's body from the client.

#include <cerrno>
#include <chrono>
#include <cstring>

#include "extensions/isapi_host.h"
#include "platform/socket.h"

namespace vellod {
namespace {

// How long one look at the socket waits at most, so that a given-up call stops reading soon.
constexpr int kReadSliceMs = 500;

}  // namespace

BOOL WriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD /*reserved*/) {
  CallbackScope scope(conn);
  IsapiContext* context = scope.context;
  if (context == nullptr || bytes == nullptr || (buffer == nullptr && *bytes != 0)) {
    errno = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  std::string& body = context->call->body;
  if (*bytes > kMaxModuleOutput - body.size()) {
    context->over_limit = true;
    errno = ERROR_NOT_ENOUGH_MEMORY;
    return FALSE;
  }
  body.append(static_cast<const char*>(buffer), *bytes);
  return TRUE;
}

// Reads until *size bytes have arrived, within the call's time limit, and never past the body:
// bytes behind it belong to the client's next request.
BOOL ReadClient(HCONN conn, LPVOID buffer, LPDWORD size) {
  CallbackScope scope(conn);
  IsapiContext* context = scope.context;
  if (context == nullptr || size == nullptr || (buffer == nullptr && *size != 0)) {
    errno = ERROR_INVALID_PARAMETER;
    return FALSE;
  }
  ModuleCall& call = *context->call;
  HttpRequest& request = call.copy.request;
  char* into = static_cast<char*>(buffer);
  const size_t wanted = *size;
  const size_t allowed = std::min(
      wanted, static_cast<size_t>(request.body_remaining > 0 ? request.body_remaining : 0));
  size_t got = 0;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(call.timeout_seconds);
  while (got < allowed) {
    SysResult received = ReceiveAvailable(call.socket.get(), into + got, allowed - got);
    if (received.value > 0) {
      got += static_cast<size_t>(received.value);
      request.body_remaining -= static_cast<int32_t>(received.value);
      continue;
    }
    if (received.value == 0 || !IsWouldBlock(received.error)) {
      break;  // the client closed or the connection failed
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= give_up || call.abandoned.load()) {
      context->read_timed_out = now >= give_up;
      *size = static_cast<DWORD>(got);
      errno = ERROR_TIMEOUT;
      return FALSE;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(give_up - now).count() + 1;
    PollEntry entry{call.socket.get(), false};
    (void)PollReadable(&entry, 1, static_cast<int>(std::min<long long>(left, kReadSliceMs)));
  }
  if (got < wanted) {
    *size = static_cast<DWORD>(got);
    errno = ERROR_NO_DATA;
    return FALSE;
  }
  return TRUE;
}

}  // namespace vellod
