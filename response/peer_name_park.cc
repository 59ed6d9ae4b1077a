// A request that waits for its client's name: the resolver's thread looks the name up while the
// handler serves its other clients, and the request goes on once the name is known or the wait is
// over.

#include "response/peer_name_park.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "http/client_connection.h"
#include "http/parked_request.h"
#include "http/request_copy.h"
#include "response/dispatch_request.h"
#include "response/handler_context.h"
#include "response/name_resolver.h"

namespace vellod {
namespace {

using Clock = std::chrono::steady_clock;

class PeerNamePark final : public ParkedRequest {
 public:
  PeerNamePark(time_t deadline, const HostConfig& host, HandlerContext& slot,
               ClientConnection& connection)
      : ParkedRequest(deadline),
        host_(host),
        slot_(slot),
        connection_(connection),
        give_up_(Clock::now() + kPeerNameWait) {}

  RequestCopy& copy() { return copy_; }
  // The conditions of the copied request; a chunked body's decoding state is kept here as well.
  void set_conditions(const RequestConditions& conditions) {
    conditions_ = conditions;
    if (conditions.chunked_rest != nullptr) {
      chunks_ = *conditions.chunked_rest;
      conditions_.chunked_rest = &chunks_;
    }
  }

  ParkStep Resume(std::span<char> scratch) override {
    if (next_ != nullptr) {
      return ResumeNext(scratch);
    }
    if (!NameSettled()) {
      return ParkStep::kWaiting;
    }
    // The dispatch sees the connection without a park, as any request's. A park it makes goes on
    // inside this one, which the handler keeps polling: an upload whose body is still arriving
    // (it reads the body), or log lines that wait for room in the writer's queue.
    std::unique_ptr<ParkedRequest> self = std::move(connection_.parked);
    slot_.conditions = conditions_;
    DispatchRequest(host_, connection_.socket.get(), copy_.request, scratch.data(),
                    static_cast<int>(scratch.size()), slot_, connection_);
    slot_.conditions = {};
    next_ = std::move(connection_.parked);
    connection_.parked = std::move(self);
    if (next_ == nullptr) {
      return ParkStep::kFinished;
    }
    body_taken_ = !next_->polled();
    return ParkStep::kWaiting;
  }

  // The request was never answered (the handler stops); what the dispatch parked ends as its
  // own park would.
  void Expire() override {
    if (next_ != nullptr) {
      next_->Expire();
    }
  }

  // Body bytes still on the socket would be read as the next request.
  bool keep_alive() const override {
    const bool keep = next_ != nullptr ? next_->keep_alive() : copy_.request.keep_alive != 0;
    return keep && (body_taken_ || copy_.request.body_remaining == 0);
  }

  bool polled() const override { return true; }

 private:
  // Whether the wait for the name is over; the connection then has its name, or an empty one.
  bool NameSettled() {
    std::string name;
    NameAnswer answer = slot_.names != nullptr ? slot_.names->Find(connection_.peer_address, name)
                                               : NameAnswer::kNoName;
    if (answer == NameAnswer::kPending && Clock::now() < give_up_) {
      return false;
    }
    SetPeerName(connection_, answer == NameAnswer::kName ? name : std::string_view());
    return true;
  }

  // A park of the dispatch is polled with this one; its own time limit still holds. What it
  // leaves to wait for once it has finished (its log lines) becomes the connection's next park.
  ParkStep ResumeNext(std::span<char> scratch) {
    if (std::time(nullptr) >= next_->deadline()) {
      next_->Expire();
    } else if (next_->Resume(scratch) == ParkStep::kWaiting) {
      return ParkStep::kWaiting;
    }
    then = std::move(next_->then);
    return ParkStep::kFinished;
  }

  const HostConfig& host_;
  HandlerContext& slot_;
  ClientConnection& connection_;
  const Clock::time_point give_up_;
  RequestCopy copy_;
  RequestConditions conditions_;  // texts in copy_'s bytes
  ChunkDecoder chunks_;
  std::unique_ptr<ParkedRequest> next_;  // what the dispatch parked
  bool body_taken_ = false;              // `next_` reads the body (an upload)
};

}  // namespace

void SetPeerName(ClientConnection& connection, std::string_view name) {
  connection.peer_name = std::make_unique<char[]>(name.size() + 1);  // zero-filled
  std::copy(name.begin(), name.end(), connection.peer_name.get());
}

void ParkForPeerName(const HostConfig& host, const HttpRequest& request, HandlerContext& slot,
                     ClientConnection& connection) {
  // The handler ends the park at its deadline; the wait for the name ends well before, and a park
  // of the dispatch (an upload) has the request time-out from there on.
  const auto wait_seconds =
      std::chrono::duration_cast<std::chrono::seconds>(kPeerNameWait).count() + 1;
  const time_t deadline = std::time(nullptr) + wait_seconds + slot.request_timeout;
  auto park = std::make_unique<PeerNamePark>(deadline, host, slot, connection);
  CopyRequest(request, request.buffer, static_cast<size_t>(request.received), park->copy());
  park->set_conditions(slot.conditions.Rebased(request.buffer, park->copy().bytes.get()));
  connection.parked = std::move(park);
}

}  // namespace vellod
