#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace vellod {

inline constexpr int kMaxHandlers = 256;

// HandlerLoad
//
// The connection count of every HTTP handler as last written (by the listener when it hands a
// connection over, by a handler after every close), one count per handler and a final zero,
// with the lowest count the listener currently assumes and the count its next search starts at.
// Bytes and minimum are written without a lock by many threads; a stale value only makes a choice
// less even.
struct HandlerLoad {
  int handler_count = 0;
  std::atomic<uint16_t> bytes[kMaxHandlers + 1] = {};
  std::atomic<int> load_minimum{0};
  int load_cursor = 0;  // the choosing thread's own

  // Reset()
  //
  // `handlers` handlers (cut to 0..kMaxHandlers), all idle; minimum 0, the search at the first.
  void Reset(int handlers);

  // ChooseHandler()
  //
  // The handler for the next connection, or -1 when there are no handlers: the least loaded,
  // rotating among equals, an idle handler as soon as the search meets one; increments its byte.
  // When the chosen handler was at kHandlerHoldCount and so is the minimum (every handler is
  // full), waits until the minimum changes or `run_state` becomes non-zero: in steps of 100 ms,
  // or, with `make_room`, in steps of 10 ms each after a call of `make_room` (which asks the
  // handlers to close an idle connection). One caller at a time.
  // Without `wait`, it returns the chosen handler at once even then.
  int ChooseHandler(const std::atomic<int>& run_state,
                    const std::function<void()>& make_room = nullptr, bool wait = true);

  // Report()
  //
  // A handler's count after a close: written into its byte, and the minimum lowered to it.
  // Out-of-range handler numbers are ignored.
  void Report(int handler, int connections);
};

}  // namespace vellod
