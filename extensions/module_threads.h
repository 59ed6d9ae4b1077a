#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellod {

// ModuleThreads
//
// The threads that run module calls, so that a module that works or waits for a while holds up
// only its own request and never the handler that serves its other clients. A call goes to an
// idle thread; when every thread is busy a further one starts, up to `most`; beyond that calls
// wait in order for the next free thread.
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

 private:
  void Work();

  const int most_;
  std::mutex lock_;
  std::condition_variable work_;
  std::deque<std::function<void()>> calls_;  // guarded by lock_
  int idle_ = 0;                             // guarded by lock_
  bool stopping_ = false;                    // guarded by lock_
  std::vector<std::thread> threads_;         // guarded by lock_
};

}  // namespace vellod
