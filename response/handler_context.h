#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/debug_dump.h"
#include "http/request_conditions.h"

namespace vellod {

struct BandwidthBudget;
struct FileCache;
class NameResolver;
struct SessionTable;
class PublishedErrorReplies;
class SignInThrottle;
class ModuleRunner;
class ReadinessSet;
struct ClientConnection;

// LocalCall
//
// Work a reply leaves for its handler to run on the handler's own thread once the present turn is
// over (a module call): `run(what)` runs it, and the request parked on `connection` is resumed
// right after. A call that runs long goes on on its thread while the handler's loop moves on
// without it; the park finds the call done then, as it finds a call of a module thread.
struct LocalCall {
  ClientConnection* connection = nullptr;
  void (*run)(const std::shared_ptr<void>& what) = nullptr;
  std::shared_ptr<void> what;
};

// LocalCalls
//
// The handler's queue of local calls.
class LocalCalls {
 public:
  virtual ~LocalCalls() = default;
  // Defer() takes `call` when the handler can run it itself; false when it cannot (no watch moves
  // its loop on, its queue is full, or too many of its calls run long already): the caller then
  // runs the call elsewhere.
  virtual bool Defer(LocalCall&& call) = 0;
};

// HandlerStats
//
// What one handler has counted, written by its thread (and the replies it sends), read by others.
// Room for a request's normalised path (the longest path served is 260 bytes) and its mapped file
// path.
inline constexpr size_t kDispatchPathSize = 261;
inline constexpr size_t kDispatchFilePathSize = 512;

struct HandlerStats {
  std::atomic<int> requests{0};
  std::atomic<int> replies{0};
  std::atomic<uint64_t> bytes_received{0};
  std::atomic<uint64_t> bytes_sent{0};
};

// HandlerContext
//
// What a handler thread lends the replies it builds: its number and counters, and the parts of the
// service that every reply may use. The pointed-to parts outlive the handler; none of them is
// owned here.
struct HandlerContext {
  int index = 0;
  HandlerStats stats;
  FileCache* file_cache = nullptr;
  SessionTable* sessions = nullptr;              // null: the service keeps no sessions
  const std::atomic<int>* generation = nullptr;  // the sessions' generation; null: none
  const PublishedErrorReplies* error_replies = nullptr;
  BandwidthBudget* bandwidth = nullptr;  // null: no limit
  const DebugDump* debug = nullptr;      // null: no dumps
  NameResolver* names = nullptr;         // null: no host of the service looks client names up
  SignInThrottle* sign_ins = nullptr;    // null: failed sign-ins are not throttled
  ModuleRunner* modules = nullptr;       // null: module libraries answer 405 or 500
  // The handler's readiness set: another thread that has finished work for a parked request of
  // this handler wakes it through the set, so that the handler looks at the park at once.
  ReadinessSet* readiness = nullptr;
  LocalCalls* local_calls = nullptr;  // null: the handler runs no calls itself
  int request_timeout = 30;              // seconds a request or body may take
  // The texts the dispatcher makes of a request (its normalised path, its mapped file path); the
  // request points into them until the handler's next request.
  char request_path[kDispatchPathSize] = {};
  char file_path[kDispatchFilePathSize] = {};
  // The preconditions of the request being dispatched (texts in its bytes); none outside one.
  RequestConditions conditions;

  int debug_level() const { return debug != nullptr ? debug->level : 0; }
  int current_generation() const {
    return generation != nullptr ? generation->load(std::memory_order_relaxed) : 0;
  }
};

}  // namespace vellod
