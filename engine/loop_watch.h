#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace vellod {

// How long a call a handler runs on its own thread may take before its loop moves on without it.
inline constexpr int kLoopWatchTickMs = 1;
// Ticks without a call after which the watch sleeps until the next call wakes it: under a steady
// stream of calls the watch keeps ticking, and the calls do not wake it one by one.
inline constexpr int kLoopWatchIdleTicks = 100;

// The phase of a handler's call, in the low bits of LoopWatch::Target::phase; the higher bits
// count the calls, so that the watch tells a call that runs on from the next one.
inline constexpr uint32_t kPhaseIdle = 0;
inline constexpr uint32_t kPhaseInCall = 1;
inline constexpr uint32_t kPhaseTaken = 2;
inline constexpr uint32_t kPhaseMask = 3;

// LoopWatch
//
// Lets handlers run short calls (module calls) on their own threads, which costs no hand-over to
// another thread and no wake-up, without letting a long call hold the handler's other clients: a
// call still under way after a tick or two loses the handler's loop, which goes on on a new
// thread while the old one finishes the call. The watch looks at its handlers every tick while one
// of them is in a call and sleeps otherwise.
class LoopWatch {
 public:
  // Target
  //
  // One handler as the watch sees it.
  class Target {
   public:
    virtual ~Target() = default;
    // The handler's phase: (call number << 2) | kPhase...; the handler moves it from idle to in
    // call and back, the watch from in call to taken, whoever changes it first wins the call.
    std::atomic<uint32_t> phase{kPhaseIdle};
    // TakeOver()
    //
    // Called by the watch for a call that has run since the last tick: moves the handler's loop
    // to a new thread when phase is still `seen` (the watch's change of phase decides). False
    // when the call ended first or no thread could be started.
    virtual bool TakeOver(uint32_t seen) = 0;

   private:
    friend class LoopWatch;
    uint32_t seen_ = kPhaseIdle;  // the watch's own: the phase at the last tick
  };

  LoopWatch();
  // Ends the watch's thread; every target has gone by then.
  ~LoopWatch();
  LoopWatch(const LoopWatch&) = delete;
  LoopWatch& operator=(const LoopWatch&) = delete;

  void Add(Target& target);
  void Remove(Target& target);

  // CallStarted() and CallEnded() bracket every call while its handler's loop waits for it; for a
  // call it has taken the loop from, the watch ends it in TakeOver().
  void CallStarted();
  void CallEnded() { running_.fetch_sub(1); }

 private:
  void Watch();

  std::mutex lock_;
  std::condition_variable calls_;
  std::vector<Target*> targets_;  // guarded by lock_
  bool stopping_ = false;         // guarded by lock_
  std::atomic<int> running_{0};   // calls under way
  std::atomic<uint32_t> started_{0};  // calls started, counted on
  std::atomic<bool> sleeping_{false};
  std::thread thread_;  // last: starts once the rest is made
};

}  // namespace vellod
