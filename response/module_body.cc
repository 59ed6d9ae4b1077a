// A module's request whose body is still on its socket: read from the handler's loop before the
// module runs, so that no module thread waits for a client that trickles, and a chunked body
// reaches its module whole, with its length known.

#include "response/module_body.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "base/message_log.h"
#include "http/chunked_body.h"
#include "http/client_connection.h"
#include "http/parked_request.h"
#include "http/request_conditions.h"
#include "http/request_copy.h"
#include "platform/socket.h"
#include "response/error_replies.h"
#include "response/handler_context.h"
#include "response/module_step.h"
#include "response/send_data.h"

namespace vellod {
namespace {

class ModuleBodyPark final : public ParkedRequest {
 public:
  ModuleBodyPark(time_t deadline, const ModuleStep& step)
      : ParkedRequest(deadline),
        host_(step.host),
        slot_(step.slot),
        connection_(step.connection),
        module_(step.module),
        first_segment_(step.first_segment) {}

  // Takes a copy of the request (its head and the body bytes it has) and of its conditions.
  void Take(const HttpRequest& request, const RequestConditions& conditions) {
    header_length_ = request.body != nullptr && request.body >= request.buffer
                         ? static_cast<size_t>(request.body - request.buffer)
                         : static_cast<size_t>(request.received);
    chunked_ = conditions.chunked_rest != nullptr;
    // What came with the head: the decoded start of a chunked body; nothing of a body by length
    // that the client holds back until "100 Continue".
    had_ = chunked_ ? request.content_length : request.content_length - request.body_remaining;
    copied_ = header_length_ + static_cast<size_t>(had_);
    copy_ = std::make_unique<RequestCopy>();
    CopyRequest(request, request.buffer, copied_, *copy_);
    const RequestConditions rebased = conditions.Rebased(request.buffer, copy_->bytes.get());
    conditions_.if_match = rebased.if_match;
    conditions_.if_unmodified_since = rebased.if_unmodified_since;
    conditions_.if_range = rebased.if_range;
    keep_after_ =
        conditions.keep_after_body >= 0 ? conditions.keep_after_body != 0 : request.keep_alive != 0;
    if (chunked_) {
      chunks_ = *conditions.chunked_rest;
      return;
    }
    // As much as the request area would have held; the module reads the rest from the socket.
    const int32_t room = kRequestLimit - static_cast<int32_t>(header_length_);
    const int32_t wanted = std::min(request.content_length, std::max(room, 0)) - had_;
    body_.resize(static_cast<size_t>(std::max(wanted, 0)));
  }

  ParkStep Resume(std::span<char> scratch) override {
    while (!BodyComplete()) {
      char* into = chunked_ ? scratch.data() : body_.data() + have_;
      const size_t room = chunked_ ? scratch.size() : body_.size() - have_;
      SysResult got = ReceiveAvailable(connection_.socket.get(), into, room);
      if (!got.ok() && IsWouldBlock(got.error)) {
        return ParkStep::kWaiting;
      }
      if (!got.ok() || got.value == 0) {
        Fail();  // the client stopped sending
        return ParkStep::kFinished;
      }
      const size_t arrived = static_cast<size_t>(got.value);
      slot_.stats.bytes_received.fetch_add(arrived, std::memory_order_relaxed);
      if (!chunked_) {
        have_ += arrived;
        continue;
      }
      size_t read_at = 0;
      size_t write_at = 0;
      DecodeChunks(chunks_, scratch.first(arrived), read_at, write_at, kMostChunk);
      if (chunks_.state == ChunkDecoder::State::kFailed) {
        return Refuse(400, scratch);
      }
      if (chunks_.state == ChunkDecoder::State::kTooLarge ||
          static_cast<int64_t>(had_) + static_cast<int64_t>(have_ + write_at) > kMostModuleBody) {
        LogMessage(kMsgModuleBodyLimit, module_.name, kMostModuleBody);
        return Refuse(413, scratch);
      }
      body_.append(scratch.data(), write_at);
      have_ += write_at;
      // Bytes behind the body were read with it: the connection ends with this request.
      bytes_behind_ = bytes_behind_ || read_at < arrived;
    }
    return RunModule(scratch);
  }

  void Expire() override { Fail(); }

  // Body bytes that nothing read would be taken for the next request.
  bool keep_alive() const override {
    const HttpRequest& request = copy_->request;
    return request.keep_alive != 0 && request.body_remaining == 0;
  }

 private:
  bool BodyComplete() const {
    return chunked_ ? chunks_.state == ChunkDecoder::State::kDone : have_ == body_.size();
  }

  // The body is there: the request's bytes become its head and the whole body, and its module
  // runs. A park the module step makes follows this one on the connection.
  ParkStep RunModule(std::span<char> scratch) {
    auto joined = std::make_unique<RequestCopy>();
    CopyRequest(copy_->request, copy_->bytes.get(), copied_, *joined, have_);
    std::memcpy(joined->bytes.get() + copied_, body_.data(), have_);
    conditions_ = conditions_.Rebased(copy_->bytes.get(), joined->bytes.get());
    copy_ = std::move(joined);
    std::string().swap(body_);
    HttpRequest& request = copy_->request;
    request.body = copy_->bytes.get() + header_length_;
    request.received = static_cast<int32_t>(copied_ + have_);
    if (chunked_) {
      request.content_length = had_ + static_cast<int32_t>(have_);
      request.body_remaining = 0;
    } else {
      request.body_remaining = request.content_length - had_ - static_cast<int32_t>(have_);
    }
    request.keep_alive = keep_after_ && !bytes_behind_ ? 1 : 0;

    ModuleStep step{host_,
                    connection_.socket.get(),
                    request,
                    scratch.data(),
                    static_cast<int>(scratch.size()),
                    slot_,
                    connection_,
                    module_,
                    first_segment_};
    // The module step sees the connection without a park, as in any dispatch.
    std::unique_ptr<ParkedRequest> holder = std::move(connection_.parked);
    slot_.conditions = conditions_;
    try {
      (void)RunModuleStep(step);
    } catch (const std::exception&) {
      LogMessage(kMsgReport, "Exception in Send Response");
      request.keep_alive = 0;
    }
    slot_.conditions = {};
    then = std::move(connection_.parked);
    connection_.parked = std::move(holder);
    if (then != nullptr) {
      then->on_finish = std::move(on_finish);  // the module's park logs the request
    } else {
      Log();
    }
    return ParkStep::kFinished;
  }

  // Answers `status` from the error table; the rest of the body is not read.
  ParkStep Refuse(int status, std::span<char> scratch) {
    HttpRequest& request = copy_->request;
    request.keep_alive = 0;
    request.reply_bytes = 0;
    try {
      const int sent =
          SendStatusReply(&slot_, request, connection_.socket.get(), status, scratch.data(),
                          static_cast<int>(scratch.size()), nullptr, &connection_);
      request.reply_bytes = sent > 0 ? sent : 0;
    } catch (const SendFailure&) {
    }
    request.status = status;
    Log();
    return ParkStep::kFinished;
  }

  void Fail() {
    HttpRequest& request = copy_->request;
    request.keep_alive = 0;
    request.status = 400;
    request.reply_bytes = 0;
    Log();
  }

  void Log() {
    if (on_finish) {
      then = on_finish(copy_->request);
    }
  }

  const HostConfig& host_;
  HandlerContext& slot_;
  ClientConnection& connection_;
  ModuleEntry& module_;
  const std::string first_segment_;  // the dispatcher's copy lives only until its next request
  // The request; its texts point into its own bytes: the head, then the body bytes that came with
  // it (`had_` of them, `copied_` bytes in all).
  std::unique_ptr<RequestCopy> copy_;
  RequestConditions conditions_;  // the precondition texts, in copy_'s bytes
  size_t header_length_ = 0;
  size_t copied_ = 0;
  int32_t had_ = 0;
  bool chunked_ = false;
  ChunkDecoder chunks_;
  std::string body_;  // the body bytes read here: `have_` of them
  size_t have_ = 0;
  bool keep_after_ = false;    // what the client asked for its connection
  bool bytes_behind_ = false;  // bytes of a next request came with the body's end
};

}  // namespace

bool ModuleBodyFollows(const HandlerContext& slot) {
  return slot.conditions.continue_due || slot.conditions.chunked_rest != nullptr;
}

int ParkForModuleBody(ModuleStep& step) {
  HandlerContext& slot = step.slot;
  // The request is taken: the client may send its body now.
  if (slot.conditions.continue_due) {
    SendContinue(step.socket, step.connection);
  }
  auto park = std::make_unique<ModuleBodyPark>(std::time(nullptr) + slot.request_timeout, step);
  park->Take(step.request, slot.conditions);
  step.connection.parked = std::move(park);
  return 0;
}

}  // namespace vellod
