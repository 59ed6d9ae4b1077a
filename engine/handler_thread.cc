#include "engine/handler_thread.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/message_log.h"
#include "base/run_state.h"
#include "base/text.h"
#include "config/server_config.h"
#include "engine/handler_pool.h"
#include "engine/client_intake.h"
#include "engine/handler_slot.h"
#include "engine/loop_watch.h"
#include "engine/request_buffers.h"
#include "http/http_request.h"
#include "http/parse_request.h"
#include "http/request_framing.h"
#include "http/request_head.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "response/dispatch_request.h"
#include "response/error_replies.h"
#include "response/send_data.h"

namespace vellod {
namespace {

constexpr int kPollTimeoutMs = 1000;
// How often a handler looks at the requests that wait for something else than their socket.
constexpr int kParkPollMs = 20;
// Ready sockets taken from one wait; the others are found by the next.
constexpr int kReadyBatch = 256;
constexpr int kDefaultRequestTimeout = 30;
constexpr uint8_t kHttpProtocol = 0;
constexpr int kTraceStatus = 501;
// Local calls one pass of the loop takes; a further call goes to the module threads.
constexpr int kMaxLocalCalls = 256;
// Calls of one handler that may run on after its loop moved on; a further call goes to the module
// threads, so that a run of slow calls cannot pile up threads.
constexpr int kMostLongCalls = 16;

// Bytes a client sent that were never read make the close of its socket a reset, which can
// destroy a reply still on its way to the client (a refusal of a request whose body follows).
// What is there already is read and dropped first; a bounded amount, without waiting.
void DropUnread(int socket) {
  constexpr int kMostReads = 16;
  char scratch[4096];
  for (int i = 0; i < kMostReads; ++i) {
    SysResult got = ReceiveAvailable(socket, scratch, sizeof scratch);
    if (got.value <= 0) {
      return;
    }
  }
}

// Whether the connection stays after its request, or its reply is still under way.
enum class After { kStays, kCloses, kSending, kParked };

// How a thread's turn at the loop ended: the handler stopped, or its loop went on on another
// thread while this one finished a long call.
enum class LoopEnd { kStopped, kMovedOn };

// One handler: its receive buffer, its request record and the state of its loop. The loop runs on
// one thread at a time: the handler's own thread until a local call runs long, then on a thread
// the loop watch starts (a spare), and so on; the handler's own thread ends last, once the loop
// has stopped and every spare has ended.
class Handler final : public LoopWatch::Target, public LocalCalls {
 public:
  explicit Handler(HandlerSlot& slot);
  ~Handler() override;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  LoopEnd Run();
  // On the handler's own thread, after its turn: waits until the loop has stopped on whatever
  // thread runs it and every spare has ended.
  void WaitForTheEnd(LoopEnd end);

  bool Defer(LocalCall&& call) override;
  bool TakeOver(uint32_t seen) override;

 private:
  void StartIntake();
  void StopIntake();
  void TakeFrom(const IntakeSocket& socket);

  bool RunLocalCalls();
  bool QueuedLocally(const ClientConnection& connection) const;
  void AfterTakeOver();
  void EndLoop();
  void ReapSpares();

  bool Stopping() const;
  void CountReceive() {
    if (slot_.receive_count != nullptr) {
      slot_.receive_count->fetch_add(1, std::memory_order_relaxed);
    }
  }
  bool WorkWaiting();
  void ServeReady(void* const* ready, int count, bool work_waiting);

  void Turn(ClientConnection& connection);
  void SendOn(ClientConnection& connection);
  bool WatchFor(ClientConnection& connection, uint8_t what);
  bool ResumeParked(ClientConnection& connection);
  bool ParkRequest(ClientConnection& connection);
  void PollParked();
  void RetryBudgetWaiters();
  void DropGreetingData(ClientConnection& connection);
  FrameStep Advance(ClientConnection& connection, char* area, int& held);
  void Park(ClientConnection& connection, const char* area, int held);
  bool EnsurePending(ClientConnection& connection);
  void ReleasePending(ClientConnection& connection);
  void Complete(ClientConnection& connection, char* area, int held);
  After Serve(ClientConnection& connection, const RequestFrame& frame);
  After Refuse(ClientConnection& connection, const RequestFrame& frame, char* reply_area,
               int reply_room);
  void DumpRequest(int socket, int received, int text_end) const;

  void Close(ClientConnection& connection, int error);
  void MakeRoom();
  void CloseExpired(time_t now, bool stopping, bool idle_too);
  void Housekeeping();

  HandlerSlot& slot_;
  std::unique_ptr<char[]> buffer_;
  RequestBuffers request_buffers_;  // the pending buffers of this handler's connections
  HttpRequest request_{};
  int conn_timeout_ = 0;
  int request_timeout_ = kDefaultRequestTimeout;
  time_t next_sweep_ = 0;    // when idle connections are looked at next (conn_timeout_ > 0)
  bool pipelined_ = false;   // some connection may hold a complete request in its pending bytes
  bool polling_ = false;     // some connection holds a parked request that is polled
  time_t late_checked_ = 0;  // the second of the last housekeeping

  // The listening sockets this handler takes clients from; `taking_` while it watches them (not
  // when it is full).
  ClientIntake* intake_ = nullptr;
  bool taking_ = false;

  // Local calls: the queue of this pass, the next to run, and the connection whose call runs.
  LoopWatch* watch_ = nullptr;  // null: no local calls
  LocalCall local_[kMaxLocalCalls];
  int local_count_ = 0;
  int local_next_ = 0;
  ClientConnection* running_local_ = nullptr;
  uint32_t call_number_ = 0;
  std::atomic<int> long_calls_{0};  // calls whose loop moved on, not finished yet
  // Spare threads the watch started; `ended` is set by a spare as its last step.
  struct Spare {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::mutex spares_lock_;
  std::vector<Spare> spares_;  // guarded by spares_lock_
  std::mutex end_lock_;
  std::condition_variable end_signal_;
  bool loop_ended_ = false;  // guarded by end_lock_
};

// What a connection's socket is watched for (ClientConnection::watching).
constexpr uint8_t kWatchBytes = 0;
constexpr uint8_t kWatchRoom = 1;
constexpr uint8_t kWatchNothing = 2;

Handler::Handler(HandlerSlot& slot)
    : slot_(slot), buffer_(std::make_unique<char[]>(kReceiveBufferSize)) {
  slot_.thread_id = std::this_thread::get_id();
  slot_.buffer_size = kReceiveBufferSize;
  slot_.receive_buffer = buffer_.get();
  slot_.context.readiness = &slot_.readiness;  // module threads wake the handler through it
  intake_ = slot_.intake;
  if (intake_ != nullptr) {
    StartIntake();
  }
  watch_ = slot_.watch;
  if (watch_ != nullptr) {
    slot_.context.local_calls = this;
    watch_->Add(*this);
  }
  if (slot_.config) {
    conn_timeout_ = slot_.config->conn_timeout > 0 ? slot_.config->conn_timeout : 0;
    if (slot_.config->iotimeout > 0) {
      request_timeout_ = slot_.config->iotimeout;
      slot_.context.request_timeout = request_timeout_;
    }
  }
}

Handler::~Handler() {
  if (watch_ != nullptr) {
    watch_->Remove(*this);
  }
  slot_.context.local_calls = nullptr;
  slot_.receive_buffer = nullptr;
}

// A restart ends the HTTP handlers; the administration handler goes on until the shutdown.
bool Handler::Stopping() const {
  int state = slot_.run_state != nullptr ? slot_.run_state->load() : kRunning;
  return state == kShutdownRequested || (state != kRunning && slot_.admin == 0);
}

// A handler without connections waits like one with idle connections: the readiness set reports
// a handed-over client's first bytes, and a stop ends the wait through WakeUp().
LoopEnd Handler::Run() {
  for (;;) {
    void* ready[kReadyBatch];
    const bool work_waiting = WorkWaiting();
    bool woken = false;
    const bool calls_waiting = local_next_ < local_count_;
    const int timeout = work_waiting || calls_waiting ? 0 : polling_ ? kParkPollMs : kPollTimeoutMs;
    SysResult polled = slot_.readiness.Wait(ready, kReadyBatch, timeout, &woken);
    if (Stopping()) {
      CloseExpired(std::time(nullptr), true, false);
      return LoopEnd::kStopped;
    }
    if (polled.value < 0) {
      LogSystemError(polled.error);
    } else if (polled.value > 0 || work_waiting) {
      ServeReady(ready, static_cast<int>(polled.value), work_waiting);
    }
    if (polling_) {
      PollParked();
    }
    if (local_next_ < local_count_ && RunLocalCalls()) {
      return LoopEnd::kMovedOn;
    }
    // The clock wakes a handler whose replies wait for bandwidth once it has refilled the budget.
    if (woken && slot_.budget_waiting.load(std::memory_order_relaxed)) {
      RetryBudgetWaiters();
    }
    // The listener wakes a full handler when a new client waits for room.
    if (slot_.room_wanted.exchange(false, std::memory_order_relaxed)) {
      MakeRoom();
    }
    // Only after the turns: a connection it closes may be among the records the wait gave back.
    Housekeeping();
  }
}

// The calls left for this thread run one after the other, each resumed at once when it is done.
// True when a call ran long and the loop went on on another thread meanwhile: this thread has
// finished that call, woken the loop so that the park finds it done, and touches nothing more.
bool Handler::RunLocalCalls() {
  while (local_next_ < local_count_) {
    LocalCall call = std::move(local_[local_next_++]);
    if (call.connection == nullptr) {
      continue;  // its connection closed meanwhile
    }
    running_local_ = call.connection;
    const uint32_t number = ++call_number_ << 2;
    phase.store(number | kPhaseInCall, std::memory_order_release);
    watch_->CallStarted();
    call.run(call.what);
    uint32_t in_call = number | kPhaseInCall;
    // A call the watch has taken the loop from stopped counting for it then (TakeOver()).
    if (!phase.compare_exchange_strong(in_call, number | kPhaseIdle, std::memory_order_acq_rel)) {
      call = {};
      long_calls_.fetch_sub(1);
      slot_.readiness.Wake();
      return true;
    }
    watch_->CallEnded();
    running_local_ = nullptr;
    if (call.connection->parked != nullptr) {
      (void)ResumeParked(*call.connection);
    }
  }
  local_next_ = 0;
  local_count_ = 0;
  return false;
}

bool Handler::Defer(LocalCall&& call) {
  if (watch_ == nullptr || local_count_ >= kMaxLocalCalls ||
      long_calls_.load(std::memory_order_relaxed) >= kMostLongCalls) {
    return false;
  }
  local_[local_count_++] = std::move(call);
  return true;
}

bool Handler::QueuedLocally(const ClientConnection& connection) const {
  for (int i = local_count_ - 1; i >= local_next_; --i) {
    if (local_[i].connection == &connection) {
      return true;
    }
  }
  return false;
}

// On the watch's thread, under its lock. The spare waits at its gate until the change of phase
// has decided whether it takes the loop over.
bool Handler::TakeOver(uint32_t seen) {
  auto gate = std::make_shared<std::atomic<int>>(0);  // 1: take the loop over, 2: end
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread spare;
  try {
    spare = std::thread([this, gate, ended] {
      gate->wait(0);
      if (gate->load() == 1) {
        AfterTakeOver();
        if (Run() == LoopEnd::kStopped) {
          EndLoop();
        }
      }
      ended->store(true);
    });
  } catch (const std::system_error&) {
    return false;  // the call keeps the loop; the next tick tries again
  }
  const bool won = phase.compare_exchange_strong(seen, (seen & ~kPhaseMask) | kPhaseTaken,
                                                 std::memory_order_acq_rel);
  if (won) {
    // The call runs on without the loop: the watch need not tick for it any more.
    watch_->CallEnded();
    long_calls_.fetch_add(1);
  }
  {
    std::lock_guard<std::mutex> hold(spares_lock_);
    spares_.push_back(Spare{std::move(spare), std::move(ended)});
  }
  gate->store(won ? 1 : 2);
  gate->notify_one();
  return won;
}

// A spare that took the loop over: the connection whose call runs on is no longer watched for
// bytes (its park is polled until the call is done), and the calls queued behind it run next.
void Handler::AfterTakeOver() {
  if (running_local_ != nullptr) {
    ClientConnection& connection = *running_local_;
    running_local_ = nullptr;
    if (connection.parked != nullptr) {
      polling_ = true;
      (void)WatchFor(connection, kWatchNothing);
    }
  }
}

void Handler::EndLoop() {
  std::lock_guard<std::mutex> hold(end_lock_);
  loop_ended_ = true;
  end_signal_.notify_all();
}

void Handler::WaitForTheEnd(LoopEnd end) {
  if (end == LoopEnd::kStopped) {
    EndLoop();
  } else {
    std::unique_lock<std::mutex> hold(end_lock_);
    end_signal_.wait(hold, [this] { return loop_ended_; });
  }
  // No spare starts once the watch has let go of the handler.
  if (watch_ != nullptr) {
    watch_->Remove(*this);
  }
  std::vector<Spare> spares;
  {
    std::lock_guard<std::mutex> hold(spares_lock_);
    spares.swap(spares_);
  }
  for (Spare& spare : spares) {
    spare.thread.join();
  }
}

// Spares that have ended are joined now and then by whichever thread runs the loop.
void Handler::ReapSpares() {
  std::vector<Spare> ended;
  {
    std::lock_guard<std::mutex> hold(spares_lock_);
    for (size_t i = 0; i < spares_.size();) {
      if (spares_[i].ended->load() && spares_[i].thread.get_id() != std::this_thread::get_id()) {
        ended.push_back(std::move(spares_[i]));
        spares_[i] = std::move(spares_.back());
        spares_.pop_back();
      } else {
        ++i;
      }
    }
  }
  for (Spare& spare : ended) {
    spare.thread.join();
  }
}

// The handler watches the listening sockets while it has room; a full one leaves them to the
// others (and, when every handler is full, to the listener, which asks them to make room).
void Handler::StartIntake() {
  for (int i = 0; i < intake_->count; ++i) {
    const IntakeSocket& socket = intake_->sockets[i];
    SysResult added =
        slot_.readiness.AddShared(socket.socket, const_cast<IntakeSocket*>(&socket));
    if (!added.ok()) {
      LogSystemError(added.error);
    }
  }
  taking_ = true;
}

void Handler::StopIntake() {
  for (int i = 0; i < intake_->count; ++i) {
    (void)slot_.readiness.Remove(intake_->sockets[i].socket);
  }
  taking_ = false;
  intake_->full_handlers.fetch_add(1);
}

// New clients of a listening socket: those that stay with this handler are served at once (their
// first request is usually there already).
void Handler::TakeFrom(const IntakeSocket& socket) {
  ClientConnection* kept[kIntakeBatch];
  int kept_count = 0;
  if (TakeClients(slot_, *intake_, socket, kept, kept_count) == IntakeStep::kFull && taking_) {
    StopIntake();
  }
  // A turn closes at most its own connection, so the later records stay valid.
  for (int i = 0; i < kept_count; ++i) {
    Turn(*kept[i]);
  }
}

// Whether a connection may hold a pipelined request that needs no bytes from its socket: set
// when a request leaves bytes behind, so that the list is walked only then.
bool Handler::WorkWaiting() { return pipelined_; }

// Every connection that is readable, or holds a pipelined request, gets one turn per pass.
// Only this thread takes its connections out, so the records behind the tags stay valid.
void Handler::ServeReady(void* const* ready, int count, bool work_waiting) {
  for (int i = 0; i < count; ++i) {
    if (intake_ != nullptr) {
      if (const IntakeSocket* socket = intake_->SocketOf(ready[i])) {
        TakeFrom(*socket);
        continue;
      }
    }
    Turn(*static_cast<ClientConnection*>(ready[i]));
  }
  if (!work_waiting) {
    return;
  }
  pipelined_ = false;  // set again by any turn below that leaves bytes behind
  ClientConnection* pipelined[kMaxSocketsPerHandler];
  int waiting = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(slot_.lock);
    for (ClientConnection* c = slot_.connection_list;
         c != nullptr && waiting < kMaxSocketsPerHandler; c = c->next) {
      if (c->pending_ready) {
        pipelined[waiting++] = c;
      }
    }
  }
  // A turn closes at most its own connection, so the later records stay valid.
  for (int i = 0; i < waiting; ++i) {
    if (pipelined[i]->pending_ready) {
      Turn(*pipelined[i]);
    }
  }
}

// One turn of a connection: takes what its socket has without waiting, and serves the request
// once it is complete. An unfinished request waits in the connection's pending bytes while the
// handler serves the others.
void Handler::Turn(ClientConnection& connection) {
  if (connection.parked != nullptr) {
    (void)ResumeParked(connection);
    return;
  }
  if (!connection.output.empty()) {
    SendOn(connection);
    return;
  }
  if (connection.protocol != kHttpProtocol) {
    DropGreetingData(connection);
    return;
  }
  const bool in_pending = connection.pending_length > 0;
  char* area = in_pending ? connection.pending.get() : buffer_.get();
  int held = in_pending ? connection.pending_length : 0;
  connection.pending_ready = false;
  bool counted = false;
  FrameStep step = held > 0 ? Advance(connection, area, held) : FrameStep::kMore;
  while (step == FrameStep::kMore) {
    int wanted = WantedBytes(connection.frame, held, kRequestLimit);
    SysResult got =
        ReceiveAvailable(connection.socket.get(), area + held, static_cast<size_t>(wanted));
    if (got.value > 0) {
      if (!counted) {
        CountReceive();
        counted = true;
      }
      held += static_cast<int>(got.value);
      step = Advance(connection, area, held);
      if (step == FrameStep::kMore && held == 0) {
        // Only line ends came: the turn ends, so that a stream of them cannot hold the handler.
        Park(connection, area, held);
        return;
      }
    } else if (got.value < 0 && IsWouldBlock(got.error)) {
      Park(connection, area, held);
      return;
    } else {
      // The client closed, or the connection failed, before its request was complete.
      Close(connection, got.value < 0 ? got.error : 0);
      return;
    }
  }
  switch (step) {
    case FrameStep::kClose:
      Close(connection, 0);
      return;
    default:
      Complete(connection, area, held);
      return;
  }
}

// Output under way takes the turn while the socket has room; after its last byte the connection
// waits for bytes again, and a request that came meanwhile is served. Output that waits for the
// bandwidth budget is not watched at all until the clock has refilled the budget.
void Handler::SendOn(ClientConnection& connection) {
  int error = 0;
  switch (DrainOutput(slot_.context, connection, error)) {
    case DrainStep::kBlocked:
    case DrainStep::kTurnOver:
      (void)WatchFor(connection, kWatchRoom);
      return;
    case DrainStep::kNoBudget:
      connection.output.moved = std::time(nullptr);
      slot_.budget_waiting.store(true, std::memory_order_relaxed);
      (void)WatchFor(connection, kWatchNothing);
      return;
    case DrainStep::kSendFailed:
      Close(connection, 0);
      return;
    case DrainStep::kFileFailed:
      // The client sees the cut by the close.
      LogMessage(kMsgFileReadFailed, connection.output.front_file(), error);
      Close(connection, 0);
      return;
    case DrainStep::kDone:
      break;
  }
  if (connection.output.close_after) {
    Close(connection, 0);
    return;
  }
  if (!WatchFor(connection, kWatchBytes)) {
    return;
  }
  connection.pending_ready = connection.pending_length > 0;
  pipelined_ = pipelined_ || connection.pending_ready;
}

// A parked request goes on with what its socket brings; once it is answered the connection goes on
// as after any reply. Returns whether the request still waits (false also when the connection
// closed: its record is gone then).
bool Handler::ResumeParked(ClientConnection& connection) {
  ParkStep step = ParkStep::kWaiting;
  try {
    step = connection.parked->Resume(std::span<char>(buffer_.get(), kReceiveBufferSize));
  } catch (const std::exception&) {
    LogMessage(kMsgReport, "Exception in Client Handler while Sending Response");
    Close(connection, 0);
    return false;
  }
  if (step == ParkStep::kWaiting) {
    return true;
  }
  const bool keep = connection.parked->keep_alive();
  // Its log lines may still wait for room in the log writer's queue.
  std::unique_ptr<ParkedRequest> then = std::move(connection.parked->then);
  connection.parked = std::move(then);
  if (connection.parked != nullptr) {
    return ParkRequest(connection);
  }
  if (!WatchFor(connection, kWatchBytes)) {
    return false;
  }
  if (!connection.output.empty()) {
    connection.output.close_after = !keep;
    SendOn(connection);
    return false;
  }
  if (!keep) {
    Close(connection, 0);
    return false;
  }
  connection.pending_ready = connection.pending_length > 0;
  pipelined_ = pipelined_ || connection.pending_ready;
  return false;
}

// A request was parked on the connection: a polled one is looked at every kParkPollMs, with its
// socket unwatched; the others read on from their socket. False when the connection had to close.
bool Handler::ParkRequest(ClientConnection& connection) {
  connection.pending_ready = false;
  if (QueuedLocally(connection)) {
    return true;  // its call runs on this thread before the next wait, and resumes it
  }
  if (connection.parked->polled()) {
    polling_ = true;
    return WatchFor(connection, kWatchNothing);
  }
  return true;
}

// Every polled parked request is looked at once.
void Handler::PollParked() {
  polling_ = false;
  ClientConnection* parked[kMaxSocketsPerHandler];
  int count = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(slot_.lock);
    for (ClientConnection* c = slot_.connection_list; c != nullptr && count < kMaxSocketsPerHandler;
         c = c->next) {
      if (c->parked != nullptr && c->parked->polled()) {
        parked[count++] = c;
      }
    }
  }
  // A turn closes at most its own connection, so the later records stay valid.
  for (int i = 0; i < count; ++i) {
    // A reply handed over before the park leaves meanwhile.
    if (!parked[i]->output.empty()) {
      int error = 0;
      DrainStep step = DrainOutput(slot_.context, *parked[i], error);
      if (step == DrainStep::kSendFailed || step == DrainStep::kFileFailed) {
        Close(*parked[i], 0);
        continue;
      }
    }
    if (ResumeParked(*parked[i])) {
      polling_ = true;
    }
  }
}

// Tells the readiness set what to report the connection's socket for; a socket it refuses is
// closed (false).
bool Handler::WatchFor(ClientConnection& connection, uint8_t what) {
  if (connection.watching == what) {
    return true;
  }
  SysResult watched =
      what == kWatchNothing
          ? slot_.readiness.Pause(connection.socket.get(), &connection)
          : slot_.readiness.Watch(connection.socket.get(), &connection, what == kWatchRoom);
  if (!watched.ok()) {
    Close(connection, 0);
    return false;
  }
  connection.watching = what;
  return true;
}

// Every connection whose output waits for the bandwidth budget tries again.
void Handler::RetryBudgetWaiters() {
  slot_.budget_waiting.store(false, std::memory_order_relaxed);
  ClientConnection* waiting[kMaxSocketsPerHandler];
  int count = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(slot_.lock);
    for (ClientConnection* c = slot_.connection_list; c != nullptr && count < kMaxSocketsPerHandler;
         c = c->next) {
      if (c->waiting_budget) {
        waiting[count++] = c;
      }
    }
  }
  // A turn closes at most its own connection, so the later records stay valid.
  for (int i = 0; i < count; ++i) {
    SendOn(*waiting[i]);
  }
}

// Greeting-only ports: whatever the client sends is read and dropped.
void Handler::DropGreetingData(ClientConnection& connection) {
  SysResult got = ReceiveAvailable(connection.socket.get(), buffer_.get(), kRequestLimit);
  if (got.value > 0) {
    CountReceive();
  } else if (got.value == 0 || !IsWouldBlock(got.error)) {
    Close(connection, got.value < 0 ? got.error : 0);
  }
}

// Line ends a client sends between requests are passed over before a request begins.
FrameStep Handler::Advance(ClientConnection& connection, char* area, int& held) {
  static_assert(kRequestLimit <= kMaxHeadBytes, "a head's positions must fit its frame");
  if (connection.frame.method == 0) {
    int blank = BlankLinesAtStart(std::string_view(area, static_cast<size_t>(held)));
    if (blank > 0) {
      std::memmove(area, area + blank, static_cast<size_t>(held - blank));
      held -= blank;
    }
    if (held == 0) {
      return FrameStep::kMore;
    }
  }
  const bool continue_due = connection.frame.continue_due;
  FrameStep step =
      AdvanceFrame(connection.frame, std::span<char>(area, static_cast<size_t>(held)), kRequestLimit);
  if (step == FrameStep::kMore && connection.frame.continue_due && !continue_due) {
    // The client waits for this before it sends the body.
    try {
      SendContinue(connection.socket.get(), connection);
    } catch (const SendFailure&) {
      return FrameStep::kClose;
    }
  }
  return step;
}

void Handler::Park(ClientConnection& connection, const char* area, int held) {
  if (held == 0) {
    connection.pending_length = 0;
    connection.pending_since = 0;
    ReleasePending(connection);
    return;
  }
  if (area == buffer_.get()) {
    if (!EnsurePending(connection)) {
      Close(connection, 0);
      return;
    }
    std::memcpy(connection.pending.get(), area, static_cast<size_t>(held));
  }
  connection.pending_length = held;
  if (connection.pending_since == 0) {
    connection.pending_since = std::time(nullptr);
  }
}

bool Handler::EnsurePending(ClientConnection& connection) {
  if (connection.pending == nullptr) {
    connection.pending = request_buffers_.Take();
  }
  return connection.pending != nullptr;
}

// A connection keeps its pending buffer only while bytes wait in it: a client that once sent a
// request in pieces does not hold 62 KB for the rest of its life.
void Handler::ReleasePending(ClientConnection& connection) {
  if (connection.pending_length == 0 && connection.pending != nullptr) {
    request_buffers_.Give(std::move(connection.pending));
  }
}

// The request is complete: it goes to the receive buffer's start, the bytes behind it wait in
// the connection's pending bytes for their turn, and the request is served.
void Handler::Complete(ClientConnection& connection, char* area, int held) {
  RequestFrame frame = connection.frame;
  connection.frame = {};
  const int excess = held - frame.end;
  if (area != buffer_.get()) {
    std::memcpy(buffer_.get(), area, static_cast<size_t>(frame.end));
    std::memmove(area, area + frame.end, static_cast<size_t>(excess));
    connection.pending_length = excess;
  } else if (excess > 0) {
    if (!EnsurePending(connection)) {
      Close(connection, 0);
      return;
    }
    std::memcpy(connection.pending.get(), area + frame.end, static_cast<size_t>(excess));
    connection.pending_length = excess;
  }
  connection.pending_since = 0;
  connection.pending_ready = connection.pending_length > 0;
  pipelined_ = pipelined_ || connection.pending_ready;
  ReleasePending(connection);
  switch (Serve(connection, frame)) {
    case After::kCloses:
      Close(connection, 0);
      return;
    case After::kSending:
      // Pipelined bytes wait until the reply's last byte left.
      connection.pending_ready = false;
      SendOn(connection);
      return;
    case After::kParked:
      // Pipelined bytes wait until the parked request is answered.
      (void)ParkRequest(connection);
      return;
    case After::kStays:
      return;
  }
}

After Handler::Serve(ClientConnection& connection, const RequestFrame& frame) {
  char* buffer = buffer_.get();
  const int received = frame.end;
  if (frame.header_length > 0) {
    buffer[frame.text_end] = '\0';
  }
  buffer[received] = '\0';
  if (slot_.context.debug_level() != 0) {
    DumpRequest(connection.socket.get(), received, frame.header_length > 0 ? frame.text_end : 0);
  }
  request_ = HttpRequest{};
  request_.buffer = buffer;
  request_.method = frame.method;
  char* reply_area = buffer + received;
  const int reply_room = kReceiveBufferSize - received;
  if (frame.refusal != 0) {
    return Refuse(connection, frame, reply_area, reply_room);
  }
  slot_.context.conditions = {};
  if (ParseRequest(request_, frame.head, std::span<char>(buffer, static_cast<size_t>(frame.text_end)),
                   &slot_.context.conditions) == nullptr) {
    LogMessage(kMsgReport, "Exception in initialising Http Request");
    return After::kCloses;
  }
  if (frame.method == kHttpTrace) {
    // Its reply says whether the connection stays, as any reply does.
    if (frame.close_after) {
      request_.keep_alive = 0;
    }
    try {
      request_.reply_bytes =
          SendStatusReply(&slot_.context, request_, connection.socket.get(), kTraceStatus,
                          reply_area, reply_room, nullptr, &connection);
    } catch (const SendFailure&) {
    } catch (const std::exception&) {
      LogMessage(kMsgReport, "Exception in Client Handler while Sending Response");
    }
    const bool closes = request_.keep_alive == 0;
    if (!connection.output.empty()) {
      connection.output.close_after = closes;
      return After::kSending;
    }
    return closes ? After::kCloses : After::kStays;
  }
  if (!slot_.config) {
    return After::kCloses;
  }
  connection.last_time = request_.request_time;
  if ((frame.method & (kHttpPost | kHttpPut)) != 0) {
    request_.body = buffer + frame.header_length;
    request_.content_length = frame.content_length;
    request_.body_remaining = frame.body_remaining;
    slot_.context.conditions.continue_due = frame.body_on_socket;
    if (frame.chunked_on_socket) {
      // Its length is not known; what is left on the socket is more than nothing.
      request_.body_remaining = 1;
      slot_.context.conditions.chunked_rest = &frame.chunks;
    }
    if (frame.body_on_socket || frame.chunked_on_socket) {
      // A reply that leaves the body on the socket closes the connection and says so; the
      // body's reader gives the request back what the client asked for.
      slot_.context.conditions.keep_after_body = static_cast<int8_t>(request_.keep_alive);
      request_.keep_alive = 0;
    }
  }
  request_.received = received;
  slot_.context.stats.bytes_received += static_cast<uint64_t>(received);
  ++slot_.context.stats.requests;
  // An absolute target names the host itself, whatever the Host header says.
  std::string_view authority = TargetAuthority(
      frame.head.target.In(std::string_view(buffer, static_cast<size_t>(received))));
  const HostConfig& host = FindVirtualHost(
      *slot_.config, !authority.empty() ? authority
                                        : std::string_view(request_.host != nullptr ? request_.host : ""));
  if (frame.close_after) {
    // The reply says that the connection closes, and so does a request that waits on its
    // connection (for the client's name, for room in the log queue) once it is answered.
    request_.keep_alive = 0;
  }
  try {
    DispatchRequest(host, connection.socket.get(), request_, reply_area, reply_room, slot_.context,
                    connection);
  } catch (const SendFailure&) {
    // The reply is lost; a dead socket is found by the next receive.
  } catch (const std::exception&) {
    LogMessage(kMsgReport, "Exception in Client Handler while Sending Response");
  }
  slot_.context.conditions = {};
  if (connection.parked != nullptr) {
    return After::kParked;
  }
  // Body bytes still on the socket would be read as the next request.
  const bool closes = frame.close_after || request_.body_remaining > 0 || request_.keep_alive == 0;
  if (!connection.output.empty()) {
    connection.output.close_after = closes;
    return After::kSending;
  }
  return closes ? After::kCloses : After::kStays;
}

// A request the framing refused is answered with its status. One whose head was read whole is
// parsed and logged like any other; the connection stays when its framing is intact.
After Handler::Refuse(ClientConnection& connection, const RequestFrame& frame, char* reply_area,
                      int reply_room) {
  const bool parsed =
      frame.header_length > 0 && frame.head.line_valid &&
      ParseRequest(request_, frame.head,
                   std::span<char>(buffer_.get(), static_cast<size_t>(frame.text_end))) != nullptr;
  if (frame.close_after) {
    request_.keep_alive = 0;
  }
  request_.received = frame.end;
  slot_.context.stats.bytes_received += static_cast<uint64_t>(frame.end);
  ++slot_.context.stats.requests;
  try {
    if (parsed && slot_.config) {
      connection.last_time = request_.request_time;
      const HostConfig& host =
          FindVirtualHost(*slot_.config, request_.host != nullptr ? request_.host : "");
      DispatchRefusal(host, connection.socket.get(), request_, frame.refusal, reply_area,
                      reply_room, slot_.context, connection);
    } else {
      request_.keep_alive = 0;
      (void)SendStatusReply(&slot_.context, request_, connection.socket.get(), frame.refusal,
                            reply_area, reply_room, nullptr, &connection);
    }
  } catch (const SendFailure&) {
    return After::kCloses;
  } catch (const std::exception&) {
    LogMessage(kMsgReport, "Exception in Client Handler while Sending Response");
  }
  if (connection.parked != nullptr) {
    return After::kParked;
  }
  const bool closes = frame.close_after || request_.keep_alive == 0;
  if (!connection.output.empty()) {
    connection.output.close_after = closes;
    return After::kSending;
  }
  return closes ? After::kCloses : After::kStays;
}

// The request as it stands in the buffer, appended to the debug file; the value of an
// Authorization header is never written out.
void Handler::DumpRequest(int socket, int received, int text_end) const {
  try {
    std::string_view bytes(buffer_.get(), static_cast<size_t>(received));
    std::string dump = slot_.context.debug_level() > 0 ? "\r\n---Request Header on socket " +
                                                             std::to_string(socket) + " -----\r\n"
                                                       : std::to_string(received) + ";";
    std::string_view header = bytes.substr(0, static_cast<size_t>(text_end));
    size_t at = 0;
    size_t copied = 0;
    HeaderLine line;
    while (NextHeaderLine(header, at, line)) {
      if (EqualsNoCase(line.name, "Authorization")) {
        size_t begin = static_cast<size_t>(line.value.data() - bytes.data());
        dump.append(bytes.substr(copied, begin - copied));
        dump.append("[hidden]");
        copied = begin + line.value.size();
      }
    }
    dump.append(bytes.substr(copied));
    (void)AppendToFile(slot_.context.debug->file, dump, true);
  } catch (const std::exception&) {
    // A dump that cannot be made is left out.
  }
}

// Closes one connection and gives its record back; then tells the listener the new load.
void Handler::Close(ClientConnection& connection, int error) {
  for (int i = local_next_; i < local_count_; ++i) {
    if (local_[i].connection == &connection) {
      local_[i] = {};  // its call is never run
    }
  }
  int left = 0;
  try {
    if (error != 0 && !IsConnectionReset(error)) {
      LogSystemError(error);
    }
    const int socket = connection.socket.get();
    DropUnread(socket);
    connection.pending_length = 0;
    ReleasePending(connection);
    left = TakeOut(slot_, connection);
    SysResult closed = CloseSocket(connection.socket.Release());
    if (!closed.ok()) {
      std::printf("Error in closing socket %d , Fdcount = %d\n", socket, left);
      LogSystemError(closed.error);
    }
    if (connection.session_id != 0) {
      connection.session_value = -1;
    }
    if (slot_.connection_pool != nullptr) {
      slot_.connection_pool->Give(&connection);
    }
  } catch (const std::exception&) {
    LogMessage(kMsgReport, "Exception in  Client Handler  while post processing");
    return;
  }
  if (slot_.load != nullptr) {
    slot_.load->Report(slot_.context.index, left);
  }
  if (intake_ != nullptr && !taking_ && left < kHandlerHoldCount && !Stopping()) {
    intake_->full_handlers.fetch_sub(1);
    StartIntake();
  }
}

// The connection this handler holds idle the longest is closed for a client that waits for room:
// no request under way, no reply being sent, nothing parked. Connections that never sent a byte
// count as idle since their accept. On the administration port, where all clients may share one
// address, a connection with an unfinished request counts as well, and one that signed in as an
// administrator never does, so that the administrator keeps a way in.
void Handler::MakeRoom() {
  ClientConnection* oldest = nullptr;
  time_t oldest_time = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(slot_.lock);
    for (ClientConnection* c = slot_.connection_list; c != nullptr; c = c->next) {
      const bool busy = c->parked != nullptr || !c->output.empty();
      const bool waiting = c->pending_length > 0 && slot_.admin == 0;
      if (busy || waiting || (slot_.admin != 0 && c->signed_in)) {
        continue;
      }
      const time_t last = c->last_time != 0 ? c->last_time : c->accept_time;
      // The list runs newest first: among equal times the later record is the older one.
      if (oldest == nullptr || last <= oldest_time) {
        oldest = c;
        oldest_time = last;
      }
    }
  }
  if (oldest != nullptr) {
    Close(*oldest, 0);
  }
}

// Once a second: requests and replies that ran out of time are dropped, and every conn_timeout
// seconds the idle connections are closed. A handler that is never idle for a whole second (1023
// connections, some always busy) must still close the idle ones.
void Handler::Housekeeping() {
  const time_t now = std::time(nullptr);
  if (now == late_checked_) {
    return;
  }
  late_checked_ = now;
  if (watch_ != nullptr) {
    ReapSpares();
  }
  // A wake of the clock that came while this handler was busy is not lost.
  if (slot_.budget_waiting.load(std::memory_order_relaxed)) {
    RetryBudgetWaiters();
  }
  const bool sweep_due = conn_timeout_ > 0 && now >= next_sweep_;
  if (sweep_due) {
    next_sweep_ = now + conn_timeout_;
  }
  CloseExpired(now, false, sweep_due);
}

// Closes, from one walk of the list, every connection when the thread stops; otherwise those
// whose request is not complete within the request time-out or whose reply has not moved for that
// long, and with `idle_too` those idle longer than conn_timeout (a connection without a request
// yet counts from its accept; a reply under way is not idle).
void Handler::CloseExpired(time_t now, bool stopping, bool idle_too) {
  ClientConnection* expired[kMaxSocketsPerHandler];
  int count = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(slot_.lock);
    for (ClientConnection* c = slot_.connection_list; c != nullptr && count < kMaxSocketsPerHandler;
         c = c->next) {
      const bool sending = !c->output.empty();
      const bool late = (c->pending_since != 0 && now - c->pending_since > request_timeout_) ||
                        (sending && !c->waiting_budget && now - c->output.moved > request_timeout_);
      const time_t last = c->last_time != 0 ? c->last_time : c->accept_time;
      const bool parked = c->parked != nullptr;
      const bool idle = idle_too && last + conn_timeout_ < now && !sending && !parked;
      if (stopping || late || idle || (parked && now >= c->parked->deadline())) {
        expired[count++] = c;
      }
    }
  }
  for (int i = 0; i < count; ++i) {
    if (expired[i]->parked != nullptr) {
      expired[i]->parked->Expire();
    }
    Close(*expired[i], 0);
  }
}

}  // namespace

void HandlerThread(HandlerSlot& slot) {
  Handler handler(slot);
  handler.WaitForTheEnd(handler.Run());
}

}  // namespace vellod
