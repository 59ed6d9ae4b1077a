#pragma once

#include <time.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"

namespace vellod {

struct BandwidthBudget;

// OutputSegment
//
// One piece of a connection's output: bytes (kept alive by `keeper`, or only borrowed until the
// end of the current turn) or a range of an open file.
struct OutputSegment {
  const char* data = nullptr;  // bytes still to send; none for a file range
  size_t length = 0;
  std::shared_ptr<const void> keeper;  // owns `data`; empty while the bytes are borrowed
  UniqueFd file;                       // a file range: the open file...
  int64_t offset = 0;                  // ...the next byte to send...
  int64_t left = 0;                    // ...and how many are still to go

  bool is_file() const { return file.valid(); }
};

// DrainStep
enum class DrainStep : uint8_t {
  kDone,        // everything left: the queue is empty
  kBlocked,     // the socket takes nothing more now: wait until it has room
  kTurnOver,    // this turn's share is sent and the socket still has room: come back soon
  kNoBudget,    // this second's bandwidth budget is spent: come back when the clock refills it
  kSendFailed,  // the connection failed; it is to close
  kFileFailed,  // a file ended before its announced length, or could not be read
};

// DrainOptions
//
// What a drain may use: the bandwidth budget (none: no limit), the most bytes one drain sends
// (so that a fast reader of a huge file shares its handler), and where bytes of files go for a
// full debug dump (none: no dump; a file range is then read and sent through a small buffer).
struct DrainOptions {
  BandwidthBudget* budget = nullptr;
  int64_t turn_limit = int64_t{4} << 20;
  void (*dump)(void* context, std::string_view bytes) = nullptr;
  void* dump_context = nullptr;
};

// OutputQueue
//
// The bytes of one connection that its socket has not taken yet, in order: reply bytes, bytes of
// a shared cached reply and ranges of open files. A reply that the socket takes at once never
// enters the queue; what is left waits here and leaves from the handler's loop whenever the
// socket has room, so that no handler ever waits for one client. The socket is non-blocking for
// its whole life. Later a secure transport takes the socket's place in Drain().
class OutputQueue {
 public:
  bool empty() const { return front_ >= segments_.size(); }
  // Bytes still queued (file ranges included).
  int64_t pending_bytes() const;

  // PushCopy() queues a copy of `bytes`.
  void PushCopy(std::string_view bytes);
  // PushShared() queues `bytes`, which `keeper` keeps alive.
  void PushShared(std::string_view bytes, std::shared_ptr<const void> keeper);
  // PushBorrowed() queues `bytes` without a copy; they must stay valid until OwnBorrowed().
  void PushBorrowed(std::string_view bytes);
  // PushFile() queues `count` bytes of `file` from `offset`; the queue owns the file from now on.
  void PushFile(UniqueFd file, int64_t offset, int64_t count);

  // OwnBorrowed() copies the borrowed bytes still queued, so that their buffer can be reused.
  void OwnBorrowed();

  // Drain()
  //
  // Sends, from the front, what `socket` takes now, within `options`. Adds what left to `sent`
  // and stamps `moved` when anything left. After kSendFailed `error` holds the socket's error;
  // after kFileFailed the read error (0: the file ended early) and the queue keeps the failed
  // range for the message that names it.
  DrainStep Drain(int socket, const DrainOptions& options, uint64_t& sent, int& error);

  // The open file of the range at the front, or -1 (for the message about a failed range).
  int front_file() const;

  // Clear() drops everything queued.
  void Clear();

  time_t moved = 0;          // when bytes last left
  bool close_after = false;  // the connection closes once the queue is empty

 private:
  DrainStep SendByteRun(int socket, size_t count, int64_t& moved_now, int& error);
  DrainStep SendBytes(int socket, OutputSegment& segment, bool more, int64_t allowance,
                      int64_t& moved_now, int& error);
  DrainStep SendFile(int socket, OutputSegment& segment, const DrainOptions& options,
                     int64_t allowance, int64_t& moved_now, int& error);

  std::vector<OutputSegment> segments_;  // its capacity stays with the connection
  size_t front_ = 0;                     // the first segment not yet sent
};

}  // namespace vellod
