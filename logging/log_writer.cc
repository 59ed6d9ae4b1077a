#include "logging/log_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/block_pool.h"
#include "base/text.h"
#include "logging/log_buffer.h"
#include "logging/log_file.h"
#include "logging/log_line.h"

namespace vellod {
namespace {

constexpr int kLogQueueSize = 512;
constexpr int kPoolStart = 2;
constexpr int kPoolGrowth = 2;
constexpr size_t kSlotGrowth = 8;
constexpr auto kWriterRound = std::chrono::milliseconds(100);
constexpr auto kQueueFullPause = std::chrono::milliseconds(100);
constexpr auto kFlushPoll = std::chrono::milliseconds(50);
// Partly filled buffers are collected on the 22nd quiet round in a row.
constexpr int kQuietRounds = 20;

// The writer's shared state. Lock order: file_lock before log_lock; nobody waits for file_lock
// while holding log_lock.
struct LogWriterState {
  std::mutex log_lock;
  std::unique_ptr<BlockPool> pool;       // guarded by log_lock; made when the first log registers
  std::vector<LogBuffer*> current;       // by slot, null for a free slot; guarded by log_lock
  int registered = 0;                    // guarded by log_lock
  LogBuffer* queue[kLogQueueSize] = {};  // guarded by log_lock
  int queued = 0;                        // guarded by log_lock
  int write_index = 0;                   // guarded by log_lock
  int read_index = 0;                    // guarded by file_lock
  // Held by the one thread that writes log files: the writer thread, or, while none runs, a
  // thread that flushes a log or waits for room in the queue.
  std::mutex file_lock;
  uint64_t write_count = 0;  // blocks written by the process; guarded by file_lock
  std::atomic<bool> writer_running{false};
};

// Lives as long as the process: logs of the administration configuration are released after
// everything else.
LogWriterState& State() {
  static LogWriterState* state = new LogWriterState;
  return *state;
}

// A pooled buffer for `owner`, empty; log_lock held.
LogBuffer* FreshBuffer(LogWriterState& s, LogFile& owner) {
  auto* buffer = static_cast<LogBuffer*>(s.pool->Take());
  buffer->owner = &owner;
  return buffer;
}

// QueueLogBuffer(): log_lock held and room in the queue made sure of.
void QueueLogBuffer(LogWriterState& s, LogBuffer* buffer) {
  s.queue[s.write_index] = buffer;
  s.write_index = (s.write_index + 1) % kLogQueueSize;
  ++s.queued;
  ++buffer->owner->queued_buffers;
}

// Appends every queued buffer to its file; file_lock held. Returns how many were taken.
int DrainQueue(LogWriterState& s) {
  int drained = 0;
  for (;;) {
    LogBuffer* buffer = nullptr;
    {
      std::lock_guard<std::mutex> hold(s.log_lock);
      if (s.queued == 0) {
        return drained;
      }
      buffer = s.queue[s.read_index];
      s.read_index = (s.read_index + 1) % kLogQueueSize;
      --s.queued;
    }
    LogFile& log = *buffer->owner;
    if (WriteLogBuffer(log, *buffer, s.write_count) > 0) {
      ++s.write_count;
    }
    {
      std::lock_guard<std::mutex> hold(s.log_lock);
      --log.queued_buffers;
      s.pool->Give(buffer);
    }
    ++drained;
  }
}

// Without a writer thread, the waiting thread does the writer's work itself.
void DrainWithoutWriter(LogWriterState& s) {
  std::lock_guard<std::mutex> files(s.file_lock);
  (void)DrainQueue(s);
}

// Returns with log_lock held and room in the queue. A full queue holds the caller up until the
// writer has made room; nothing is dropped.
void WaitForQueueRoom(LogWriterState& s, std::unique_lock<std::mutex>& held) {
  while (s.queued >= kLogQueueSize) {
    held.unlock();
    if (s.writer_running.load()) {
      std::this_thread::sleep_for(kQueueFullPause);
    } else {
      DrainWithoutWriter(s);
    }
    held.lock();
  }
}

// The writer's quiet-time round: every log's partly filled buffer goes into the queue.
void CollectPartlyFilledBuffers(LogWriterState& s) {
  std::lock_guard<std::mutex> hold(s.log_lock);
  for (LogBuffer*& buffer : s.current) {
    if (buffer == nullptr || buffer->length == 0) {
      continue;
    }
    if (s.queued >= kLogQueueSize) {
      return;  // the writer never waits for itself; the rest go next time
    }
    LogBuffer* full = buffer;
    buffer = FreshBuffer(s, *full->owner);
    QueueLogBuffer(s, full);
  }
}

// The period that `time` falls into when it has left the log's current one; log_lock held.
// Returns false when it is still the current period.
bool EnterNewPeriod(LogFile& log, time_t time, char (&suffix)[sizeof(LogBuffer::suffix)]) {
  const bool left = (log.period_end != 0 && time >= log.period_end) ||
                    (log.period_start != 0 && time < log.period_start);
  // A request without a time (none parsed) never moves a log to another period.
  if (!left || time == 0) {
    return false;
  }
  struct tm local {};
  localtime_r(&time, &local);
  std::string name;
  ComputeLogPeriod(local, log.rotation, name, log.period_start, log.period_end);
  CopyText(suffix, name);
  return true;
}

}  // namespace

void RegisterLogFile(LogFile& log) {
  LogWriterState& s = State();
  std::lock_guard<std::mutex> hold(s.log_lock);
  if (s.pool == nullptr) {
    s.pool =
        std::make_unique<BlockPool>(kPoolStart, kPoolGrowth, static_cast<int>(sizeof(LogBuffer)));
    s.pool->SetClearSize(static_cast<int>(offsetof(LogBuffer, area)));
  }
  auto free_slot = std::find(s.current.begin(), s.current.end(), nullptr);
  if (free_slot == s.current.end()) {
    if (s.current.size() == s.current.capacity()) {
      s.current.reserve(s.current.size() + kSlotGrowth);
    }
    free_slot = s.current.insert(s.current.end(), nullptr);
  }
  *free_slot = FreshBuffer(s, log);
  ++s.registered;
  log.slot = static_cast<int>(free_slot - s.current.begin());
}

namespace {

// Appends the formatted line to the log's buffer; log_lock held. When the line needs a queue
// place (its buffer is full, or its period has changed) and the queue has none, nothing is
// written and the result is false, unless `wait` lets the caller wait for room.
bool AppendLine(LogWriterState& s, std::unique_lock<std::mutex>& held, LogFile& log,
                time_t request_time, const char* line, size_t length, bool wait) {
  if (log.slot < 0) {
    return true;
  }
  LogBuffer*& current = s.current[static_cast<size_t>(log.slot)];
  // A limit beyond the data area (a large size rotation) is held to the area.
  const size_t limit = std::min(static_cast<size_t>(std::max(log.flush_limit, 1)), kLogDataSize);
  const size_t used = static_cast<size_t>(current->length);
  const bool period_left = (log.period_end != 0 && request_time >= log.period_end) ||
                           (log.period_start != 0 && request_time < log.period_start);
  const bool needs_queue =
      (period_left && request_time != 0) || (used > 0 && used + length > limit);
  if (needs_queue && s.queued >= kLogQueueSize) {
    if (!wait) {
      return false;
    }
    WaitForQueueRoom(s, held);
    if (log.slot < 0) {
      return true;
    }
  }
  LogBuffer*& buffer = s.current[static_cast<size_t>(log.slot)];
  char suffix[sizeof(LogBuffer::suffix)] = {};
  const bool new_period = EnterNewPeriod(log, request_time, suffix);
  const size_t now_used = static_cast<size_t>(buffer->length);
  if (new_period || (now_used > 0 && now_used + length > limit)) {
    // The old period's lines travel in the buffer that names the new period.
    std::memcpy(buffer->suffix, suffix, sizeof suffix);
    LogBuffer* full = buffer;
    buffer = FreshBuffer(s, log);
    QueueLogBuffer(s, full);
  }
  std::memcpy(buffer->data() + buffer->length, line, length);
  buffer->length += static_cast<int32_t>(length);
  return true;
}

bool WriteEntry(LogFile& log, const HttpRequest& request, bool wait) {
  // The slot changes only while the log is made and released, when no handler writes to it.
  if (log.slot < 0) {
    return true;
  }
  // Each handler thread has its own line area.
  thread_local char line[kLogLineArea];
  const size_t length = FormatLogLine(request, log.fields.get(), line);
  LogWriterState& s = State();
  std::unique_lock<std::mutex> held(s.log_lock);
  return AppendLine(s, held, log, request.request_time, line, length, wait);
}

}  // namespace

void WriteLogEntry(LogFile& log, const HttpRequest& request) {
  (void)WriteEntry(log, request, true);
}

bool TryWriteLogEntry(LogFile& log, const HttpRequest& request) {
  return WriteEntry(log, request, false);
}

void FlushLogFile(LogFile& log) {
  LogWriterState& s = State();
  {
    std::unique_lock<std::mutex> held(s.log_lock);
    if (log.slot < 0) {
      return;
    }
    WaitForQueueRoom(s, held);
    LogBuffer*& current = s.current[static_cast<size_t>(log.slot)];
    if (current->length > 0) {
      QueueLogBuffer(s, current);
    } else {
      s.pool->Give(current);
    }
    current = nullptr;
    --s.registered;
    log.slot = -1;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> hold(s.log_lock);
      if (log.queued_buffers == 0) {
        return;
      }
    }
    if (s.writer_running.load()) {
      std::this_thread::sleep_for(kFlushPoll);
    } else {
      DrainWithoutWriter(s);
    }
  }
}

void LogWriterThread(std::stop_token stop) {
  LogWriterState& s = State();
  s.writer_running = true;
  std::mutex pause_lock;
  std::condition_variable_any pause;
  int quiet = 0;
  while (!stop.stop_requested()) {
    {
      std::unique_lock<std::mutex> held(pause_lock);
      (void)pause.wait_for(held, stop, kWriterRound, [] { return false; });
    }
    std::lock_guard<std::mutex> files(s.file_lock);
    if (DrainQueue(s) > 0) {
      quiet = 0;
    } else if (quiet++ > kQuietRounds) {
      CollectPartlyFilledBuffers(s);
      (void)DrainQueue(s);
      quiet = 0;
    }
  }
  // Everything handed over before the stop reaches its file.
  std::lock_guard<std::mutex> files(s.file_lock);
  (void)DrainQueue(s);
  s.writer_running = false;
}

}  // namespace vellod
