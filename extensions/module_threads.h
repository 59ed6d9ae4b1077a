#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellod {

// How long a call may wait behind busy module threads before it gets one of its own.
inline constexpr std::chrono::milliseconds kQueueWait{2};

// ModuleThreads
//
// The threads that run module calls, so that a module that works or waits for a while holds up
// only its own request and never the handler that serves its other clients. A call goes to a
// thread that is looking for work; when none is, an idle thread is woken or, when every thread is
// busy, a further one starts, up to `most`; beyond that calls wait in order for the next free
// thread. A thread that has finished a call looks for the next one for a moment before it sleeps,
// so that under load calls pass from the handlers to the module threads without waking anybody.
class ModuleThreads {
 public:
  explicit ModuleThreads(int most);
  // Waits for the calls under way and those queued, then ends the threads.
  ~ModuleThreads();
  ModuleThreads(const ModuleThreads&) = delete;
  ModuleThreads& operator=(const ModuleThreads&) = delete;

  // Post() hands `call` to a thread. False when no thread could be started for it (the caller
  // answers the request itself).
  bool Post(std::function<void()> call);

  // Kick() gives the oldest waiting call a thread of its own when it has waited kQueueWait; the
  // handlers call it while their module requests wait.
  void Kick();

 private:
  void Work();
  // Wakes an idle thread or starts a new one (lock_ held); false when neither was possible.
  bool AddThread(std::unique_lock<std::mutex>& hold);
  // Waits a moment, without sleeping, for a call; true when one came.
  bool Linger();

  const int most_;
  std::mutex lock_;
  std::condition_variable work_;
  struct Waiting {
    std::chrono::steady_clock::time_point since;
    std::function<void()> call;
  };
  std::deque<Waiting> calls_;         // guarded by lock_
  std::atomic<int> queued_{0};        // calls_.size(), read while lingering
  int idle_ = 0;                      // guarded by lock_: threads asleep on work_
  bool stopping_ = false;             // guarded by lock_
  std::vector<std::thread> threads_;  // guarded by lock_
  std::atomic<int> lingering_{0};     // at most one thread lingers at a time
};

}  // namespace vellod
