#include "extensions/module_host.h"

#include <fcntl.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <mutex>
#include <span>
#include <string_view>

#include "base/message_log.h"
#include "extensions/isapi_host.h"
#include "http/client_connection.h"
#include "http/parked_request.h"
#include "platform/readiness_set.h"
#include "response/handler_context.h"
#include "response/send_data.h"

namespace vellod {
namespace {

// A request whose module call runs: on the handler's own thread once its turn is over (resumed
// at once after the call), or on another thread (a module thread, or the handler's own that its
// loop has left), when the handler looks at it every few milliseconds and when the finished call
// wakes it.
class ModulePark final : public ParkedRequest {
 public:
  ModulePark(time_t deadline, const ModuleStep& step, std::shared_ptr<ModuleCall> call,
             ModuleThreads& threads)
      : ParkedRequest(deadline),
        threads_(threads),
        host_(step.host),
        slot_(step.slot),
        connection_(step.connection),
        module_(step.module),
        kept_key_(step.kept_key),
        call_(std::move(call)) {}

  ~ModulePark() override {
    call_->abandoned.store(true);
    std::lock_guard<std::mutex> hold(call_->wake_lock);
    call_->wake = nullptr;
  }

  ParkStep Resume(std::span<char> scratch) override {
    if (!call_->done.load(std::memory_order_acquire)) {
      threads_.Kick();  // a call stuck behind a slow one gets a thread of its own
      return ParkStep::kWaiting;
    }
    ModuleCall& call = *call_;
    HttpRequest& request = call.copy.request;
    if (call.kind == 'i') {
      request.reply_headers = call.headers.data();
      request.reply = call.body.data();
      request.reply_length = static_cast<int32_t>(call.body.size());
      request.reply_room = static_cast<int32_t>(call.body.size() + 1);
    }
    if (call.failed_late) {
      request.param_count |= kReplyFlagClose;
    }
    if (call.status == kStatusSentByModule && call.transmit.wanted) {
      Transmit(call.transmit, request);
    }
    ModuleStep step{host_,
                    connection_.socket.get(),
                    request,
                    scratch.data(),
                    static_cast<int>(scratch.size()),
                    slot_,
                    connection_,
                    module_,
                    {},
                    kept_key_};
    FinishModuleStep(step, call.status, call.result);
    // A reply buffer of the module's own came from malloc().
    if (call.kind != 'i' && request.reply != nullptr && request.reply != call.reply_area.get()) {
      std::free(request.reply);
      request.reply = nullptr;
    }
    if (on_finish) {
      then = on_finish(request);
    }
    return ParkStep::kFinished;
  }

  // The call runs on; it stops waiting for the client, and its result is dropped.
  void Expire() override { call_->abandoned.store(true); }

  // Body bytes that nothing read would be taken for the next request.
  bool keep_alive() const override {
    const HttpRequest& request = call_->copy.request;
    return call_->done.load() && request.keep_alive != 0 && request.body_remaining == 0;
  }

  bool polled() const override { return true; }

 private:
  // The extension's head, file and tail, through the connection's output queue (the file
  // through sendfile).
  void Transmit(TransmittedFile& transmit, HttpRequest& request) {
    try {
      if (!transmit.head.empty()) {
        SendData(connection_.socket.get(), transmit.head.data(),
                 static_cast<int>(transmit.head.size()), &slot_, &connection_);
      }
      if (transmit.length > 0) {
        QueueFile(std::move(transmit.file), transmit.offset, transmit.length, connection_);
      }
      if (!transmit.tail.empty()) {
        connection_.output.PushCopy(transmit.tail);
      }
      int read_error = 0;
      if (FlushOutput(slot_, connection_, read_error) != 0) {
        request.keep_alive = 0;
      }
    } catch (const SendFailure&) {
      request.keep_alive = 0;
    }
  }

  ModuleThreads& threads_;
  const HostConfig& host_;
  HandlerContext& slot_;
  ClientConnection& connection_;
  ModuleEntry& module_;
  const int kept_key_;
  std::shared_ptr<ModuleCall> call_;
};

// The script name of an ISAPI request: its path up to the path info.
std::string_view ScriptName(const HttpRequest& request) {
  std::string_view uri = request.uri != nullptr ? request.uri : "";
  if (request.path_info != nullptr && request.path_info >= request.uri &&
      request.path_info <= request.uri + uri.size()) {
    uri = uri.substr(0, static_cast<size_t>(request.path_info - request.uri));
  }
  return uri;
}

}  // namespace

void FinishCall(ModuleCall& call) {
  std::lock_guard<std::mutex> hold(call.wake_lock);
  call.done.store(true, std::memory_order_release);
  if (call.wake != nullptr) {
    call.wake->Wake();
  }
}

ModuleHost::ModuleHost(int most_threads) : threads_(most_threads) {}

int ModuleHost::Run(ModuleStep& step) {
  const char kind = step.module.kind;
  auto call = std::make_shared<ModuleCall>();
  call->kind = kind;
  call->module = &step.module;
  call->timeout_seconds = step.slot.request_timeout > 0 ? step.slot.request_timeout : 30;
  // The call reads the rest of the body through a descriptor of its own, so that a connection
  // closed meanwhile never lets it read another client's socket.
  if (step.request.body_remaining > 0) {
    call->socket.Reset(::fcntl(step.socket, F_DUPFD_CLOEXEC, 0));
    if (!call->socket.valid()) {
      step.request.param_count = 0;
      return 500;
    }
  }
  const HttpRequest& from = step.request;
  CopyRequest(from, from.buffer, static_cast<size_t>(from.received), call->copy);
  call->conditions = step.slot.conditions.Rebased(from.buffer, call->copy.bytes.get());
  HttpRequest& request = call->copy.request;
  request.param_count = 0;
  if (kind == 'i') {
    call->script_name = ScriptName(request);
  } else {
    call->reply_area = std::make_unique<char[]>(kModuleReplyRoom);
    request.reply = call->reply_area.get();
    request.reply_room = kModuleReplyRoom;
    request.reply_headers = call->module_headers;
  }
  request.reply_length = 0;
  // The park outlives the time limits of the call's own waits, so that a call that keeps its
  // promise is always answered; one that works on beyond it loses its connection.
  const time_t deadline = std::time(nullptr) + 2 * call->timeout_seconds + 5;
  auto park = std::make_unique<ModulePark>(deadline, step, call, threads_);
  // Most calls are short: the handler runs them itself once its turn is over, and only one that
  // runs long costs a thread of its own. A call the handler cannot take goes to a module thread,
  // which wakes the handler when the call is done.
  call->host = this;
  if (step.slot.local_calls != nullptr &&
      step.slot.local_calls->Defer(LocalCall{&step.connection, &ModuleHost::RunLocal, call})) {
    step.connection.parked = std::move(park);
    return 200;
  }
  {
    std::lock_guard<std::mutex> hold(call->wake_lock);
    call->wake = step.slot.readiness;
  }
  if (!threads_.Post([this, call] { Execute(call); })) {
    step.request.param_count = 0;
    return 500;
  }
  step.connection.parked = std::move(park);
  return 200;
}

void ModuleHost::RunLocal(const std::shared_ptr<void>& what) {
  std::shared_ptr<ModuleCall> call = std::static_pointer_cast<ModuleCall>(what);
  call->host->Execute(call);
}

void ModuleHost::Execute(const std::shared_ptr<ModuleCall>& call) {
  try {
    switch (call->kind) {
      case 'i':
        RunIsapiCall(isapi_libraries_, call);
        break;
      case 'c':
        RunServiceCall(libraries_, *call);
        break;
      default:
        RunServletCall(libraries_, *call);
        break;
    }
  } catch (const std::exception&) {
    LogMessage(kMsgReport, "Exception in Send Response");
    call->status = 500;
  }
  FinishCall(*call);
}

}  // namespace vellod
