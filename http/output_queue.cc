/*
 * Queues a connection's outgoing data as segments, each either bytes or a file range, and sends
 * them from the front when Drain is called. Bytes are either owned through a shared keeper or
 * borrowed (no keeper); OwnBorrowed copies borrowed bytes so the queue holds them itself. `front_`
 * skips segments already sent, and the vector is cleared once all are gone. Drain sends a short
 * run of byte segments in one gather call when it can, and otherwise sends segment by segment,
 * within a per-turn limit and an optional bandwidth budget.
 */
#include "http/output_queue.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>
#include <span>
#include <string>
#include <utility>

#include "http/bandwidth_budget.h"
#include "platform/files.h"
#include "platform/socket.h"

namespace vellod {
namespace {

// One sendfile call moves at most this much, so that a huge file never holds a handler in one
// system call for long.
constexpr int64_t kSendfileStep = int64_t{1} << 21;
// File bytes that pass through memory (a full debug dump, a file sendfile cannot read) go in
// pieces of this size.
constexpr size_t kPieceSize = 16384;

// Byte segments at the end of the queue that leave in one gather send.
constexpr size_t kMostGathered = 8;

// A send that moved nothing: the socket has no room now, or the connection failed (`error`).
DrainStep FailedSend(SysResult sent, int& error) {
  // A full socket is not a failure: the caller waits for room and drains again.
  if (IsWouldBlock(sent.error)) {
    return DrainStep::kBlocked;
  }
  error = sent.error;
  return DrainStep::kSendFailed;
}

int64_t Remaining(const OutputSegment& segment) {
  // File segments count down `left`, while byte segments shrink `length` as they are sent.
  return segment.is_file() ? segment.left : static_cast<int64_t>(segment.length);
}

}  // namespace

int64_t OutputQueue::pending_bytes() const {
  int64_t total = 0;
  for (size_t i = front_; i < segments_.size(); ++i) {
    total += Remaining(segments_[i]);
  }
  return total;
}

void OutputQueue::PushCopy(std::string_view bytes) {
  if (bytes.empty()) {
    return;
  }
  // The view is taken before the move; the string's bytes stay where they are while the shared
  // pointer moves into the segment.
  auto copy = std::make_shared<const std::string>(bytes);
  std::string_view kept(*copy);
  PushShared(kept, std::move(copy));
}

void OutputQueue::PushShared(std::string_view bytes, std::shared_ptr<const void> keeper) {
  if (bytes.empty()) {
    return;
  }
  OutputSegment& segment = segments_.emplace_back();
  segment.data = bytes.data();
  segment.length = bytes.size();
  segment.keeper = std::move(keeper);
}

void OutputQueue::PushBorrowed(std::string_view bytes) { PushShared(bytes, nullptr); }

void OutputQueue::PushFile(UniqueFd file, int64_t offset, int64_t count) {
  if (count <= 0) {
    return;
  }
  OutputSegment& segment = segments_.emplace_back();
  segment.file = std::move(file);
  segment.offset = offset;
  segment.left = count;
}

void OutputQueue::OwnBorrowed() {
  for (size_t i = front_; i < segments_.size(); ++i) {
    OutputSegment& segment = segments_[i];
    // A null keeper marks bytes the queue does not own. File segments and empty ones are skipped.
    if (!segment.is_file() && segment.keeper == nullptr && segment.length > 0) {
      auto copy = std::make_shared<const std::string>(segment.data, segment.length);
      segment.data = copy->data();
      segment.keeper = std::move(copy);
    }
  }
}

int OutputQueue::front_file() const {
  return !empty() && segments_[front_].is_file() ? segments_[front_].file.get() : -1;
}

void OutputQueue::Clear() {
  segments_.clear();
  front_ = 0;
  close_after = false;
}

// The last `count` segments, all bytes, in one system call.
DrainStep OutputQueue::SendByteRun(int socket, size_t count, int64_t& moved_now, int& error) {
  // Drain calls this only with at most kMostGathered segments, so the array is large enough.
  std::string_view pieces[kMostGathered];
  int64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const OutputSegment& segment = segments_[front_ + i];
    pieces[i] = std::string_view(segment.data, segment.length);
    total += static_cast<int64_t>(segment.length);
  }
  SysResult sent = SendGatherAvailable(socket, std::span<const std::string_view>(pieces, count));
  if (!sent.ok()) {
    return FailedSend(sent, error);
  }
  moved_now = sent.value;
  auto left = static_cast<size_t>(sent.value);
  // Partly sent runs are resumed in place. For example, with lengths 100, 50 and 30 and 120 bytes
  // sent, the first segment is dropped and the second becomes its last 30 bytes.
  while (front_ < segments_.size() && left >= segments_[front_].length) {
    left -= segments_[front_].length;
    segments_[front_] = OutputSegment{};
    ++front_;
  }
  if (left > 0) {
    segments_[front_].data += left;
    segments_[front_].length -= left;
  }
  return sent.value < total ? DrainStep::kBlocked : DrainStep::kDone;
}

DrainStep OutputQueue::SendBytes(int socket, OutputSegment& segment, bool more, int64_t allowance,
                                 int64_t& moved_now, int& error) {
  SysResult sent = SendAvailable(socket, segment.data, static_cast<size_t>(allowance), more);
  if (!sent.ok()) {
    return FailedSend(sent, error);
  }
  moved_now = sent.value;
  segment.data += sent.value;
  segment.length -= static_cast<size_t>(sent.value);
  return sent.value < allowance ? DrainStep::kBlocked : DrainStep::kDone;
}

// A file range through memory: read a piece, send what the socket takes, keep the offset of the
// first byte that did not leave.
DrainStep OutputQueue::SendFile(int socket, OutputSegment& segment, const DrainOptions& options,
                                int64_t allowance, int64_t& moved_now, int& error) {
  // With a dump callback set, sendfile is bypassed so that the callback sees every byte that
  // leaves.
  const bool through_memory = options.dump != nullptr;
  if (!through_memory) {
    SysResult sent = SendFileRange(socket, segment.file.get(), &segment.offset,
                                   static_cast<size_t>(std::min(allowance, kSendfileStep)));
    if (sent.ok() && sent.value > 0) {
      moved_now = sent.value;
      segment.left -= sent.value;
      // The result is compared with the step that was asked for, so a full step counts as kDone
      // and Drain goes on with the next one.
      return sent.value < std::min(allowance, kSendfileStep) ? DrainStep::kBlocked
                                                             : DrainStep::kDone;
    }
    if (sent.ok()) {
      return DrainStep::kFileFailed;  // the file ended before its announced length
    }
    if (IsWouldBlock(sent.error)) {
      return DrainStep::kBlocked;
    }
    if (sent.error == EIO) {
      error = EIO;
      return DrainStep::kFileFailed;
    }
    // EINVAL and ENOSYS fall through to the read-and-send path below.
    if (sent.error != EINVAL && sent.error != ENOSYS) {
      error = sent.error;
      return DrainStep::kSendFailed;
    }
    // A file sendfile cannot read goes through memory.
  }
  char piece[kPieceSize];
  const auto want = static_cast<size_t>(std::min<int64_t>(allowance, sizeof piece));
  SysResult read = ReadAt(segment.file.get(), piece, want, segment.offset);
  if (!read.ok() || read.value == 0) {
    error = read.ok() ? 0 : read.error;
    return DrainStep::kFileFailed;
  }
  const int64_t got = read.value;
  // `more` is true when file bytes remain beyond this piece.
  SysResult sent = SendAvailable(socket, piece, static_cast<size_t>(got), segment.left > got);
  if (!sent.ok()) {
    return FailedSend(sent, error);
  }
  // Only the bytes that left are dumped. The rest are read again from `offset` on the next call.
  if (options.dump != nullptr) {
    options.dump(options.dump_context, std::string_view(piece, static_cast<size_t>(sent.value)));
  }
  moved_now = sent.value;
  segment.offset += sent.value;
  segment.left -= sent.value;
  return sent.value < got ? DrainStep::kBlocked : DrainStep::kDone;
}

DrainStep OutputQueue::Drain(int socket, const DrainOptions& options, uint64_t& sent, int& error) {
  error = 0;
  int64_t moved_total = 0;
  DrainStep step = DrainStep::kDone;
  const bool limited = options.budget != nullptr && options.budget->limited();
  // A reply's pieces (header, body, footer) that end the queue leave together.
  const size_t queued = segments_.size() - front_;
  // A gather send needs two to eight segments that are all bytes and together fit the turn limit.
  // A budget rules it out, since the budget is taken per segment.
  if (!limited && queued >= 2 && queued <= kMostGathered) {
    int64_t total = 0;
    bool bytes_only = true;
    for (size_t i = front_; i < segments_.size() && bytes_only; ++i) {
      bytes_only = !segments_[i].is_file();
      total += Remaining(segments_[i]);
    }
    if (bytes_only && total <= options.turn_limit) {
      step = SendByteRun(socket, queued, moved_total, error);
    }
  }
  while (front_ < segments_.size() && step == DrainStep::kDone) {
    if (moved_total >= options.turn_limit) {
      step = DrainStep::kTurnOver;
      break;
    }
    OutputSegment& segment = segments_[front_];
    const int64_t want = Remaining(segment);
    // For example, with a turn limit of 65536, 60000 bytes already moved and 10000 wanted, the
    // allowance is 5536.
    int64_t allowance = std::min(want, options.turn_limit - moved_total);
    if (limited) {
      // The budget may grant less than was asked; a grant of 0 ends the drain until the next
      // budget.
      allowance = options.budget->Take(static_cast<int>(std::min<int64_t>(allowance, INT_MAX)));
      if (allowance == 0) {
        step = DrainStep::kNoBudget;
        break;
      }
    }
    int64_t moved_now = 0;
    // `more` is also true when only part of this segment is allowed now.
    const bool more = front_ + 1 < segments_.size() || allowance < want;
    step = segment.is_file() ? SendFile(socket, segment, options, allowance, moved_now, error)
                             : SendBytes(socket, segment, more, allowance, moved_now, error);
    if (limited) {
      // The unsent part of the grant goes back to the budget, so a short send costs only what it
      // moved.
      options.budget->GiveBack(static_cast<int>(allowance - moved_now));
    }
    moved_total += moved_now;
    // A spent segment is dropped even when the step was short, so the queue never keeps an empty
    // front.
    if (Remaining(segment) == 0) {
      segments_[front_] = OutputSegment{};
      ++front_;
    }
    if (step != DrainStep::kDone) {
      break;
    }
  }
  if (front_ >= segments_.size()) {
    segments_.clear();
    front_ = 0;
    // With nothing left, a full socket or a used-up turn is reported as done; failures are kept.
    if (step == DrainStep::kBlocked || step == DrainStep::kTurnOver) {
      step = DrainStep::kDone;
    }
  }
  if (moved_total > 0) {
    // `moved` records when data last left, and `sent` accumulates the bytes across calls.
    moved = std::time(nullptr);
    sent += static_cast<uint64_t>(moved_total);
  }
  return step;
}

}  // namespace vellod
