#include "engine/handler_pool.h"

#include <chrono>
#include <thread>

#include "engine/handler_slot.h"

namespace vellod {
namespace {

constexpr auto kHoldStep = std::chrono::milliseconds(100);
constexpr auto kRoomStep = std::chrono::milliseconds(10);

// The first handler from `from` on whose count equals `minimum`, or -1. The bytes read like a
// zero-terminated string: the search stops at the first idle handler, which matches only when the
// minimum is 0, and the final zero byte is never a handler.
int FindFrom(const HandlerLoad& load, int from, int minimum) {
  for (int i = from; i <= load.handler_count; ++i) {
    int count = load.bytes[i].load(std::memory_order_relaxed);
    if (count == minimum) {
      return i < load.handler_count ? i : -1;
    }
    if (count == 0) {
      return -1;
    }
  }
  return -1;
}

}  // namespace

void HandlerLoad::Reset(int handlers) {
  handler_count = handlers < 0 ? 0 : (handlers > kMaxHandlers ? kMaxHandlers : handlers);
  for (auto& byte : bytes) {
    byte.store(0, std::memory_order_relaxed);
  }
  load_minimum.store(0, std::memory_order_relaxed);
  load_cursor = 0;
}

int HandlerLoad::ChooseHandler(const std::atomic<int>& run_state,
                               const std::function<void()>& make_room, bool wait) {
  if (handler_count <= 0) {
    return -1;
  }
  int minimum = load_minimum.load(std::memory_order_relaxed);
  int chosen = FindFrom(*this, load_cursor, minimum);
  if (chosen < 0 && load_cursor != 0) {
    chosen = FindFrom(*this, 0, minimum);
  }
  if (chosen < 0) {
    // The least loaded handler, or the first idle one as soon as the scan meets it.
    int smallest = 0;
    int smallest_count = kHandlerHoldCount + 2;
    int i = 0;
    for (; i < handler_count; ++i) {
      int count = bytes[i].load(std::memory_order_relaxed);
      if (count == 0) {
        break;
      }
      if (count < smallest_count) {
        smallest = i;
        smallest_count = count;
      }
    }
    bool idle_found = i < handler_count;
    chosen = idle_found ? i : smallest;
    load_minimum.store(idle_found ? 0 : smallest_count, std::memory_order_relaxed);
  }
  load_cursor = chosen + 1 < handler_count ? chosen + 1 : 0;

  int was = bytes[chosen].fetch_add(1, std::memory_order_relaxed);
  if (was == kHandlerHoldCount && wait) {
    // Every handler is full: the connection waits until one of them drops below.
    while (load_minimum.load(std::memory_order_relaxed) == kHandlerHoldCount &&
           run_state.load() == 0) {
      if (make_room) {
        make_room();
      }
      std::this_thread::sleep_for(make_room ? kRoomStep : kHoldStep);
    }
  }
  return chosen;
}

void HandlerLoad::Report(int handler, int connections) {
  if (handler < 0 || handler >= handler_count) {
    return;
  }
  bytes[handler].store(static_cast<uint16_t>(connections), std::memory_order_relaxed);
  if (connections < load_minimum.load(std::memory_order_relaxed)) {
    load_minimum.store(connections, std::memory_order_relaxed);
  }
}

}  // namespace vellod
