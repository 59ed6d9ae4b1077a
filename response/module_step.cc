/*
 * Runs the module that answers a request and sends what it leaves. RunModuleStep() prepares the
 * request (reply area, header buffer, client address text, session id and key), then CallModule()
 * chooses by module kind: loadable kinds go to the slot's ModuleRunner, kind 0 to the built-in
 * hook once its parameters are parsed. When the runner parks the request on the connection,
 * RunModuleStep() stops there and the park calls FinishModuleStep() later; otherwise
 * RunModuleStep() calls it at once. FinishModuleStep() maps the status, runs the session step,
 * applies the reply flags that the module leaves in param_count, and sends through
 * SendModuleReply().
 */
#include "response/module_step.h"

#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>

#include "access/sessions.h"
#include "base/message_log.h"
#include "base/text.h"
#include "http/client_connection.h"
#include "platform/socket.h"
#include "response/dispatch_request.h"
#include "response/error_replies.h"
#include "response/handler_context.h"
#include "response/send_data.h"

namespace vellod {
namespace {

constexpr size_t kModuleHeaderSize = 4096;
constexpr size_t kScratchSize = 2048;
// The form needs at least four parameters, because the fourth one's value is read as the cookie.
constexpr int kParameterFormMarks = 4;

BuiltInModuleHook g_built_in_module = nullptr;  // set once at start, before any handler runs

// The built-in administration module: parameters first, then its command handler.
int RunBuiltInModule(ModuleStep& step) {
  HttpRequest& request = step.request;
  if (request.query != nullptr || request.content_length != 0) {
    ParseParameters(request);
    // A first parameter of "maxorder" (any case) makes the fourth parameter the session cookie; a
    // missing cookie is looked up as an empty text.
    if (request.param_count >= kParameterFormMarks && request.params[0].value != nullptr &&
        EqualsNoCase(request.params[0].value, "maxorder")) {
      request.cookie = request.params[3].value;
      if (step.slot.sessions != nullptr) {
        FindSession(*step.slot.sessions, request.cookie != nullptr ? request.cookie : "",
                    step.slot.current_generation(), step.connection);
      }
      request.session_id = step.connection.session_id;
    }
  }
  if (g_built_in_module == nullptr) {
    // Cleared so that parsed parameters are not read later as the close or wrap reply flags.
    request.param_count = 0;
    return 500;
  }
  return g_built_in_module(step);
}

// The module of the request's kind; without a host for the loadable kinds, the status a missing
// library gives.
int CallModule(ModuleStep& step) {
  // Kind 0 never goes to the runner. Without a runner, kind 'c' answers 405 and every other
  // loadable kind 500, with the flags cleared.
  if (step.module.kind != 0 && step.slot.modules != nullptr) {
    return step.slot.modules->Run(step);
  }
  switch (step.module.kind) {
    case 0:
      return RunBuiltInModule(step);
    case 'c':
      step.request.param_count = 0;
      return 405;
    default:
      step.request.param_count = 0;
      return 500;
  }
}

// Sends what the module left in the reply area; returns the last send's result.
int SendModuleReply(ModuleStep& step, int status, bool wrap) {
  HttpRequest& request = step.request;
  // A status below 400 without the wrap flag sends the module's own output as it is: reply parts,
  // or headers and a non-empty body together, or else the headers and then the reply text.
  if (status < 400 && !wrap) {
    int result = 0;
    if (request.part_count != 0) {
      result = SendReplyParts(&step.slot, request, step.socket, &step.connection, false);
    } else {
      if (request.reply_headers != nullptr && request.reply_headers[0] != '\0' &&
          request.reply_length > 0) {
        result = SendHeadAndBody(request.reply_headers,
                                 std::string_view(request.reply,
                                                  static_cast<size_t>(request.reply_length)),
                                 step.slot, step.connection);
      } else {
        if (request.reply_headers != nullptr && request.reply_headers[0] != '\0') {
          SendData(step.socket, request.reply_headers,
                   static_cast<int>(std::strlen(request.reply_headers)), &step.slot,
                   &step.connection);
        }
        result = SendData(step.socket, request.reply, request.reply_length, &step.slot,
                          &step.connection);
      }
    }
    // Records the reply's length, not the count that the send returned.
    request.reply_bytes = request.reply_length;
    return result;
  }
  // The text is copied out of the reply area, which the reply is built in.
  size_t length = request.reply != nullptr
                      ? ::strnlen(request.reply, static_cast<size_t>(request.reply_room))
                      : 0;
  char small[kScratchSize];
  std::unique_ptr<char[]> large;
  char* scratch = small;
  // A text of 2048 bytes or more goes to the heap: for 2048 bytes, 2049 are allocated to hold the
  // terminator.
  if (length >= sizeof small) {
    large = std::make_unique<char[]>(length + 1);
    scratch = large.get();
  }
  if (length > 0) {
    std::memcpy(scratch, request.reply, length);
  }
  scratch[length] = '\0';
  int sent;
  if (wrap && status == 200) {
    if (request.part_count != 0) {
      sent = SendReplyParts(&step.slot, request, step.socket, &step.connection, true);
    } else {
      // A wrapped 200 goes out as a 200 reply with the no-cache flag added to its status.
      sent = SendStatusReply(&step.slot, request, step.socket, 200 + kNoCacheFlag, step.reply_area,
                             step.reply_room, scratch, &step.connection);
    }
  } else {
    sent = SendStatusReply(&step.slot, request, step.socket, status, step.reply_area,
                           step.reply_room, scratch, &step.connection);
  }
  // A negative send result is recorded as 0 reply bytes.
  request.reply_bytes = sent > 0 ? sent : 0;
  return sent;
}

}  // namespace

void SetBuiltInModuleHook(BuiltInModuleHook hook) { g_built_in_module = hook; }

int RunModuleStep(ModuleStep& step) {
  HttpRequest& request = step.request;
  ClientConnection& connection = step.connection;
  // The module's header lines go into this 4096-byte buffer, which starts empty.
  char headers[kModuleHeaderSize];
  headers[0] = '\0';
  CopyText(request.client_address_text, DottedAddress(request.client_address));
  request.reply_headers = headers;
  request.generation = step.slot.current_generation();
  // The key a new session of this request gets: unpredictable, never a counter value.
  step.kept_key = NewSessionKey();
  request.session_key = step.kept_key;
  request.session_id = connection.session_id;
  request.reply = step.reply_area;
  request.reply_room = step.reply_room;
  request.reply_length = 0;
  // A zero reply_room leaves reply_area unwritten.
  if (step.reply_room > 0) {
    step.reply_area[0] = '\0';
  }
  int status = 200;
  try {
    status = CallModule(step);  // param_count holds the module's reply flags now
  } catch (const SendFailure&) {
    request.keep_alive = 0;
    request.status = 200;
    return 0;
  } catch (const std::exception&) {
    LogMessage(kMsgReport, "Exception in Send Response");
    request.status = 200;
    return errno;
  }
  if (connection.parked != nullptr) {
    return 0;  // the module runs on; its park finishes the request
  }
  return FinishModuleStep(step, status, 0);
}

int FinishModuleStep(ModuleStep& step, int status, int result) {
  HttpRequest& request = step.request;
  ClientConnection& connection = step.connection;
  int final_status = 200;
  try {
    request.status = status;
    bool sent_by_module = false;
    // Status 600 means the module already sent its reply: it is recorded as 200 and nothing is
    // sent here.
    if (request.status == kStatusSentByModule) {
      sent_by_module = true;
      request.status = 200;
    }
    // A result of -1 from the module call is answered as 405.
    if (result == -1) {
      result = 0;
      request.status = 405;
    }
    // Only an error status becomes the final status recorded at the end; anything else is recorded
    // as 200.
    if (request.status >= 400) {
      final_status = request.status;
    }
    if (step.slot.sessions != nullptr &&
        FinishModuleSession(*step.slot.sessions, connection, request, step.kept_key)) {
      // The session step can ask for the connection to close, just as a module's close flag does.
      request.param_count |= kReplyFlagClose;
    }
    if ((request.param_count & kReplyFlagClose) != 0) {
      request.keep_alive = 0;
    }
    const bool wrap = (request.param_count & kReplyFlagWrap) != 0;
    if (!sent_by_module) {
      result = SendModuleReply(step, request.status, wrap);
      if (request.status < 400 && !wrap) {
        request.status = 200;
      }
    }
    // A send result of -1 is thrown so that the handler below clears keep_alive.
    if (result == -1) {
      throw SendFailure{};
    }
  } catch (const SendFailure&) {
    request.keep_alive = 0;
  } catch (const std::exception&) {
    LogMessage(kMsgReport, "Exception in Send Response");
    result = errno;
  }
  request.status = final_status;
  return result;
}

}  // namespace vellod
