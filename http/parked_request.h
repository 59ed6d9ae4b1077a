#pragma once

#include <time.h>

#include <functional>
#include <memory>
#include <span>

#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

// ParkStep
enum class ParkStep : uint8_t {
  kWaiting,   // the request waits on: its connection stays parked
  kFinished,  // the request is answered (its reply handed to the connection) and logged
};

// ParkedRequest
//
// A request whose reply waits for something other than room on its socket: the rest of its body,
// or later a name look-up or a module running on another thread. Its connection holds it while
// it waits; the handler serves the connection's other events through it and the handler's other
// connections meanwhile, and ends it at its deadline. It owns everything of its request that must
// outlive the handler's turn (the request's bytes and record, files), so nothing of it lives in
// the handler's receive buffer.
class ParkedRequest {
 public:
  explicit ParkedRequest(time_t deadline) : deadline_(deadline) {}
  virtual ~ParkedRequest() = default;
  ParkedRequest(const ParkedRequest&) = delete;
  ParkedRequest& operator=(const ParkedRequest&) = delete;

  // Resume() goes on when the connection's socket has bytes (or the request was woken);
  // `scratch` is free memory of the handler for this call. After kFinished keep_alive() tells
  // whether the connection stays.
  virtual ParkStep Resume(std::span<char> scratch) = 0;
  // Expire() ends the request at its deadline, as failed; the connection then closes.
  virtual void Expire() = 0;
  virtual bool keep_alive() const = 0;
  // Whether it waits for something the handler looks at now and then (a name look-up, room in
  // the log queue) rather than for its socket: then Resume() is called every few milliseconds and
  // the socket is not watched meanwhile.
  virtual bool polled() const { return false; }

  time_t deadline() const { return deadline_; }

  // Called with the request once it is answered or has failed, for its log lines; set by the
  // dispatcher that parked it. What it returns (lines that wait for room in the log writer's
  // queue) goes into `then`.
  std::function<std::unique_ptr<ParkedRequest>(const HttpRequest&)> on_finish;
  // What the connection waits for once this request has finished, if anything.
  std::unique_ptr<ParkedRequest> then;

 private:
  time_t deadline_;
};

}  // namespace vellod
