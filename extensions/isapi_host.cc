// The ISAPI extension host: one extension call on the thread that runs it, from finding the
// library to the reply's Content-Length.

#include "extensions/isapi_host.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "base/message_log.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace vellod {
namespace {

constexpr std::string_view kContentLength = "Content-Length";

// Contexts of pending requests that were given up: their extension may still call back from its
// own thread at any time, so they stay (closed) for the life of the process.
void KeepForGood(std::shared_ptr<IsapiContext> context) {
  static std::mutex lock;
  static std::vector<std::shared_ptr<IsapiContext>> kept;
  std::lock_guard<std::mutex> hold(lock);
  kept.push_back(std::move(context));
}

const char* MethodText(uint8_t method) {
  switch (method) {
    case kHttpGet:
      return "GET";
    case kHttpPost:
      return "POST";
    case kHttpHead:
      return "HEAD";
    case kHttpPut:
      return "PUT";
    case kHttpDelete:
      return "DELETE";
    case kHttpTrace:
      return "TRACE";
    default:
      return "";
  }
}

int Fail(IsapiContext& context, const std::string& why) {
  LogMessage(kMsgSystemError, why);
  context.call->status = 500;
  return 0;
}

std::string ExceptionText() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return SystemErrorText(ENOTRECOVERABLE);
  }
}

// Waits for HSE_REQ_DONE_WITH_SESSION, up to the call's time limit (and no longer than its park
// lives); false when it did not come.
bool WaitDoneWithSession(IsapiContext& context) {
  ModuleCall& call = *context.call;
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + std::chrono::seconds(call.timeout_seconds);
  std::unique_lock<std::mutex> hold(context.lock);
  while (!context.done_with_session) {
    const auto now = Clock::now();
    if (now >= give_up || call.abandoned.load()) {
      return false;
    }
    context.signal.wait_until(hold, std::min(give_up, now + std::chrono::seconds(1)));
  }
  return true;
}

}  // namespace

CallbackScope::CallbackScope(HCONN conn) {
  auto* candidate = static_cast<IsapiContext*>(conn);
  if (candidate == nullptr) {
    return;
  }
  hold_ = std::unique_lock<std::mutex>(candidate->use_lock);
  if (!candidate->closed) {
    context = candidate;
  }
}

int RunIsapiExtension(IsapiContext& context, const IsapiEntry& library) {
  ModuleCall& call = *context.call;
  HttpRequest& request = call.copy.request;
  try {
    errno = 0;
    if (!library.get_version(&context.version)) {
      return Fail(context, SystemErrorText(errno != 0 ? errno : ENOEXEC));
    }
  } catch (...) {
    return Fail(context, ExceptionText());
  }

  EXTENSION_CONTROL_BLOCK& ecb = context.ecb;
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = kIsapiVersion;
  ecb.ConnID = &context;
  ecb.dwHttpStatusCode = 0;
  ecb.lpszLogData[0] = '\0';
  ecb.lpszMethod = const_cast<char*>(MethodText(request.method));
  ecb.lpszQueryString = request.query != nullptr ? request.query : context.empty_text;
  ecb.lpszPathInfo = request.path_info != nullptr ? request.path_info : context.empty_text;
  ecb.lpszPathTranslated = context.library_path.data();
  ecb.cbTotalBytes = static_cast<DWORD>(request.content_length);
  ecb.cbAvailable = static_cast<DWORD>(request.content_length - request.body_remaining);
  ecb.lpbData =
      reinterpret_cast<LPBYTE>(request.body != nullptr ? request.body : context.empty_text);
  ecb.lpszContentType = request.content_type != nullptr ? request.content_type : context.empty_text;
  ecb.GetServerVariable = GetServerVariable;
  ecb.WriteClient = WriteClient;
  ecb.ReadClient = ReadClient;
  ecb.ServerSupportFunction = ServerSupportFunction;

  // The extension sees a kept connection; whether it stays is the client's choice afterwards.
  const uint8_t client_keeps = request.keep_alive;
  request.keep_alive = 1;
  call.body.clear();
  try {
    context.return_value = library.extension_proc(&ecb);
  } catch (...) {
    context.Close();
    LogMessage(kMsgSystemError, ExceptionText());
    call.status = 500;
    request.keep_alive = client_keeps;
    return -1;
  }
  if (call.status == 600) {
    context.Close();
    request.keep_alive = client_keeps;
    return 0;
  }
  if (ecb.lpszLogData[0] != '\0') {
    std::printf("ISAPI %s: %.*s\n", context.library_path.c_str(), HSE_LOG_BUFFER_LEN,
                ecb.lpszLogData);
  }
  const DWORD returned = context.return_value;
  if (returned == HSE_STATUS_PENDING) {
    if (!WaitDoneWithSession(context)) {
      LogMessage(kMsgModuleTimeLimit, context.library_path, call.timeout_seconds);
      call.status = 500;
      call.failed_late = true;
      context.Close();
      request.keep_alive = client_keeps;
      return 0;
    }
  }
  context.Close();
  request.keep_alive = client_keeps;
  if (returned == 0 || returned >= HSE_STATUS_ERROR) {
    call.status = 500;
    return 0;
  }
  request.param_count = 0;
  if (call.status == 1000) {
    request.param_count = 1;  // an abortive close: the connection ends after the reply
  }
  return 0;
}

void AddContentLength(std::string& headers, size_t body_length, const char* date) {
  if (headers.size() >= 2 && headers.compare(headers.size() - 2, 2, "\r\n") == 0) {
    if (headers.size() >= 4 && headers.compare(headers.size() - 4, 4, "\r\n\r\n") == 0) {
      headers.resize(headers.size() - 2);  // the blank line comes again behind the new lines
    }
  } else {
    headers.append("\r\n");
  }
  if (date != nullptr && date[0] != '\0' && headers.find("\nDate:") == std::string::npos) {
    headers.append("Date: ").append(date).append("\r\n");
  }
  if (headers.find(kContentLength) == std::string::npos) {
    headers.append("Content-Length: ").append(std::to_string(body_length)).append("\r\n");
  }
  headers.append("\r\n");
}

void RunIsapiCall(IsapiLibraries& libraries, const std::shared_ptr<ModuleCall>& call) {
  HttpRequest& request = call->copy.request;
  auto context = std::make_shared<IsapiContext>();
  context->call = call;
  const std::string root = request.root_dir != nullptr ? request.root_dir : "";
  context->library_path = root + "/" + call->script_name;
  if (context->library_path.size() > kMaxLibraryPath) {
    call->status = 414;
    return;
  }
  // The library a request names lies below the module's directory, as a static file lies below
  // its root: neither ".." nor a link leads out, and only a regular file is loaded.
  IsapiEntry library;
  std::string error;
  const int found = libraries.Find(root, call->script_name, library, error);
  if (found == 404) {
    call->status = 404;
    return;
  }
  if (found != 0) {
    (void)Fail(*context, error);
    return;
  }
  // The extension sees the library as it was loaded.
  context->library_path = library.real_path;
  const std::string& real_path = library.real_path;
  try {
    call->result = RunIsapiExtension(*context, library);
  } catch (...) {
    LogMessage(kMsgSystemError, ExceptionText());
    call->status = 500;
  }
  // An extension that threw has failed its request: 500, as any failed call (not the 405 a
  // refusing module gets).
  call->result = 0;
  const bool over_limit = context->over_limit;
  const bool read_timed_out = context->read_timed_out;
  // A pending request given up leaves its context to the extension's late callbacks.
  if (context->return_value == HSE_STATUS_PENDING && call->failed_late) {
    KeepForGood(context);
  }
  context->Close();
  context->call.reset();  // nothing reads it once the context is closed
  call->socket.Reset();
  if (over_limit) {
    LogMessage(kMsgModuleOutputLimit, real_path, static_cast<int>(kMaxModuleOutput));
    call->status = 500;
    call->failed_late = true;
  }
  if (read_timed_out) {
    LogMessage(kMsgModuleTimeLimit, real_path, call->timeout_seconds);
    call->status = 500;
    call->failed_late = true;
  }
  if (call->status >= 400 || call->status == 600) {
    return;
  }
  // A reply written whole as data (status line, header lines, blank line, body) is taken as the
  // header text and the body it is.
  if (call->headers.empty() && call->body.compare(0, 7, "HTTP/1.") == 0) {
    size_t blank = call->body.find("\r\n\r\n");
    if (blank != std::string::npos) {
      call->headers.assign(call->body, 0, blank + 4);
      call->body.erase(0, blank + 4);
    }
  }
  if (call->headers.empty()) {
    call->headers = "HTTP/1.1 200 OK\r\nServer: Qor ISAPI 2.1\r\n";
  }
  AddContentLength(call->headers, call->body.size(), request.date);
  if (request.method == kHttpHead) {
    call->body.clear();
  }
}

}  // namespace vellod
