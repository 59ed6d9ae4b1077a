#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "panel/counter_texts.h"
#include "panel/panel_host.h"

namespace vellod {

// ServerInitArguments()
//
// The argument list of the server's initialisation from the program's command line `argv`: its
// first element (the program, not read), then at most three words beginning with the command
// line's second word, then "s" (the panel runs the server as a service).
std::vector<std::string> ServerInitArguments(int argc, char** argv);

// ServiceControl
//
// Drives the server through the host table off the window thread, so the window never waits for
// a start or a stop:
// - the sequence thread carries out the first start, restarts and the shutdown, one at a time in
//   the order they were asked for;
// - the status thread looks at the run state once a second: a restart that the administration
//   command (or SIGHUP) asked for is carried out, a shutdown that a signal asked for as well; while
//   counters are wanted it reads them and hands their texts to the window thread.
// Its signals reach the window thread through its event queue.
class ServiceControl : public QObject {
  Q_OBJECT

 public:
  enum Sequence { kFirstStart, kRestart, kShutDown };

  // The threads start at once; nothing is asked of the server until StartFirst().
  ServiceControl(const PanelHost& host, std::vector<std::string> init_arguments);
  // Ends both threads; a sequence under way is finished first.
  ~ServiceControl() override;
  ServiceControl(const ServiceControl&) = delete;
  ServiceControl& operator=(const ServiceControl&) = delete;

  // StartFirst()
  //
  // Asks for the first start; a second call does nothing.
  void StartFirst();

  // Restart()
  //
  // Asks for the restart sequence unless a sequence is under way or waiting, or the shutdown was
  // asked for; returns whether it was taken.
  bool Restart();

  // ShutDown()
  //
  // Asks for the shutdown sequence, after the sequence under way; nothing is started after it.
  void ShutDown();

  // busy() is true from the moment a sequence is asked for until the last one has ended.
  bool busy() const { return busy_.load(); }

  // SetCountersWanted()
  //
  // Whether the status thread reads the counters (while the dialog is shown); a change to true
  // brings the texts up to date at once.
  void SetCountersWanted(bool wanted);

 signals:
  void SequenceBegan(int sequence);
  // A first start or a restart ended: `result` 0 (running) or -1, with the reason the server gave.
  void StartEnded(int sequence, int result, const QString& error);
  void ShutDownEnded();
  void CountersRead(const vellod::CounterTexts& texts);

 private:
  void Ask(Sequence sequence);
  void RunSequences(std::stop_token stop);
  void Run(Sequence sequence);
  void WatchStatus(std::stop_token stop);
  // Sleeps up to `milliseconds`; returns false when the thread is to end.
  bool Pause(std::stop_token& stop, int milliseconds);
  void ReadCounters();
  QString LastStartError() const;

  const PanelHost& host_;
  std::vector<std::string> init_arguments_;  // read by the sequence thread only

  std::mutex lock_;
  std::condition_variable_any wake_;
  std::deque<Sequence> asked_;      // guarded by lock_
  bool first_start_asked_ = false;  // guarded by lock_
  bool shut_down_asked_ = false;    // guarded by lock_
  bool counters_changed_ = false;   // guarded by lock_
  std::atomic<bool> busy_{false};
  std::atomic<bool> counters_wanted_{true};

  std::jthread sequence_thread_;
  std::jthread status_thread_;  // last: it asks the sequence thread for work
};

}  // namespace vellod
