/*
 * Runs server sequences and status polling on two worker threads so the window thread never blocks
 * on the server. Public calls such as StartFirst, Restart and ShutDown push a Sequence onto the
 * guarded queue asked_, set busy_ and wake the sequence thread. The sequence thread runs each
 * queued sequence in turn through the host table and emits the result. The status thread polls the
 * run state, asks for the same sequences itself, and reads counters while they are wanted. Both
 * threads share lock_ and wake_, and SetCountersWanted also uses them to cut the status thread's
 * wait short.
 */
#include "panel/service_control.h"

#include <algorithm>
#include <chrono>

namespace vellod {
namespace {

// The status thread's polling period, and its shorter poll while a restart it asked for is still
// running.
constexpr int kStatusPeriodMs = 1000;
constexpr int kBusyPollMs = 100;
constexpr int kMaxSwitchWords = 3;
constexpr int kErrorTextSize = 512;

// The host's state values.
constexpr int kRunning = 0;
// Any run state other than these two is taken as a request for a restart.
constexpr int kShutdownRequested = 2;

}  // namespace

// For example, argc 5 with {prog, a, b, c, d} gives {prog, a, b, c, "s"}, and argc 0 gives {"",
// "s"}.
std::vector<std::string> ServerInitArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  // Guards an empty command line so the first element always exists.
  arguments.emplace_back(argc > 0 && argv[0] != nullptr ? argv[0] : "");
  for (int i = 1; i < argc && i <= kMaxSwitchWords; ++i) {
    arguments.emplace_back(argv[i]);
  }
  arguments.emplace_back("s");
  return arguments;
}

ServiceControl::ServiceControl(const PanelHost& host, std::vector<std::string> init_arguments)
    : host_(host), init_arguments_(std::move(init_arguments)) {
  // Both threads wait on wake_ until something is asked for, so starting them here does nothing to
  // the server.
  sequence_thread_ = std::jthread([this](std::stop_token stop) { RunSequences(stop); });
  status_thread_ = std::jthread([this](std::stop_token stop) { WatchStatus(stop); });
}

ServiceControl::~ServiceControl() {
  // The threads end before anything of this object goes: they still emit its signals.
  status_thread_.request_stop();
  sequence_thread_.request_stop();
  wake_.notify_all();
  // Assigning an empty jthread joins the old one. The wait in RunSequences returns true while
  // asked_ is non-empty, so sequences already queued still run before the thread ends.
  status_thread_ = {};
  sequence_thread_ = {};
}

void ServiceControl::StartFirst() {
  {
    std::lock_guard hold(lock_);
    if (first_start_asked_) {
      return;
    }
    first_start_asked_ = true;
  }
  Ask(kFirstStart);
}

bool ServiceControl::Restart() {
  {
    std::lock_guard hold(lock_);
    // Holding lock_ lets this check and Ask act as one step against other callers, so only one
    // restart can be taken at a time.
    if (shut_down_asked_ || !asked_.empty() || busy_.load()) {
      return false;
    }
  }
  Ask(kRestart);
  return true;
}

void ServiceControl::ShutDown() {
  {
    std::lock_guard hold(lock_);
    if (shut_down_asked_) {
      return;
    }
    shut_down_asked_ = true;
  }
  Ask(kShutDown);
}

void ServiceControl::SetCountersWanted(bool wanted) {
  // exchange reports the old value, so only a change from false to true wakes the status thread,
  // even when two calls race.
  bool was = counters_wanted_.exchange(wanted);
  if (wanted && !was) {
    {
      std::lock_guard hold(lock_);
      counters_changed_ = true;
    }
    wake_.notify_all();
  }
}

void ServiceControl::Ask(Sequence sequence) {
  {
    std::lock_guard hold(lock_);
    asked_.push_back(sequence);
    // busy_ is set under the same lock as the push, so busy() is never false while a sequence
    // waits in the queue.
    busy_ = true;
  }
  wake_.notify_all();
}

void ServiceControl::RunSequences(std::stop_token stop) {
  for (;;) {
    Sequence next;
    {
      std::unique_lock hold(lock_);
      // The wait returns false only when a stop was requested and nothing is queued.
      if (!wake_.wait(hold, stop, [this] { return !asked_.empty(); })) {
        return;
      }
      next = asked_.front();
      asked_.pop_front();
    }
    Run(next);
    // busy_ is cleared only if nothing was queued while Run ran, so a sequence asked for meanwhile
    // keeps busy_ true.
    std::lock_guard hold(lock_);
    if (asked_.empty()) {
      busy_ = false;
    }
  }
}

void ServiceControl::Run(Sequence sequence) {
  emit SequenceBegan(sequence);
  switch (sequence) {
    case kFirstStart: {
      // The host takes a mutable argv, so the pointers refer to the strings' own buffers, with a
      // null pointer after the last one. init_arguments_ is not changed while the host reads them.
      std::vector<char*> argv;
      for (std::string& argument : init_arguments_) {
        argv.push_back(argument.data());
      }
      argv.push_back(nullptr);
      // The trailing null is not counted: three arguments give argc 3.
      int argc = static_cast<int>(init_arguments_.size());
      int result = host_.start(host_.server, argc, argv.data());
      // The host is asked for the error text only after a failure.
      emit StartEnded(sequence, result, result == 0 ? QString() : LastStartError());
      break;
    }
    case kRestart: {
      int result = host_.restart(host_.server);
      emit StartEnded(sequence, result, result == 0 ? QString() : LastStartError());
      break;
    }
    case kShutDown:
      host_.shut_down(host_.server);
      emit ShutDownEnded();
      break;
  }
}

bool ServiceControl::Pause(std::stop_token& stop, int milliseconds) {
  std::unique_lock hold(lock_);
  wake_.wait_for(hold, stop, std::chrono::milliseconds(milliseconds),
                 [this] { return counters_changed_; });
  // The flag is cleared whether the wait ended by timeout, stop or wake, so one SetCountersWanted
  // causes at most one early wake.
  counters_changed_ = false;
  return !stop.stop_requested();
}

void ServiceControl::WatchStatus(std::stop_token stop) {
  // The first look at the run state comes one period after the thread starts.
  if (!Pause(stop, kStatusPeriodMs)) {
    return;
  }
  for (;;) {
    int state = host_.run_state(host_.server);
    bool shutting_down;
    {
      std::lock_guard hold(lock_);
      shutting_down = shut_down_asked_;
    }
    // A shutdown request is acted on only when none was asked already and no sequence is running;
    // if busy, the next round looks again. Any other state that is not running leads to a restart,
    // and if Restart accepts it, the loop polls every 100 ms until the restart has ended.
    if (state == kShutdownRequested && !shutting_down && !busy_.load()) {
      // A SIGTERM or SIGINT asked for it: the panel goes the way of its Shut Down.
      ShutDown();
    } else if (state != kRunning && state != kShutdownRequested && Restart()) {
      // The administration command asked for a restart: it is carried out before the counters
      // are read again.
      while (busy_.load()) {
        if (!Pause(stop, kBusyPollMs)) {
          return;
        }
      }
    }
    // Counters are read after any restart has finished, so they come from the running server.
    if (counters_wanted_.load()) {
      ReadCounters();
    }
    if (!Pause(stop, kStatusPeriodMs)) {
      return;
    }
  }
}

void ServiceControl::ReadCounters() {
  PanelCounters counters{};
  // On a nonzero result nothing is emitted, and the dialog keeps its previous texts.
  if (host_.counters(host_.server, &counters) == 0) {
    emit CountersRead(MakeCounterTexts(counters));
  }
}

QString ServiceControl::LastStartError() const {
  // The buffer starts zeroed, so a host that writes nothing yields an empty string.
  char text[kErrorTextSize] = {};
  host_.last_start_error(host_.server, text, sizeof text);
  return QString::fromLocal8Bit(text);
}

}  // namespace vellod
