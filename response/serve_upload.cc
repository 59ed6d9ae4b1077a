// PUT and DELETE of static files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <memory>
#include <string>

#include "config/server_config.h"
#include "http/chunked_body.h"
#include "http/client_connection.h"
#include "http/parked_request.h"
#include "http/request_copy.h"
#include "base/text.h"
#include "platform/confined_files.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "response/file_cache.h"
#include "response/handler_context.h"
#include "response/preconditions.h"
#include "response/reply_buffer.h"
#include "response/send_data.h"
#include "response/serve_parts.h"
#include "response/upload_parts.h"

namespace vellod {
namespace {

// A method is allowed only where a control covers the path and does not exclude it.
bool MethodAllowed(const DirControl* control, uint32_t method) {
  return control != nullptr && (control->exclude & method) == 0;
}

int WriteAll(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return n < 0 ? errno : ENOSPC;
    }
    data += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

// The upload's temporary file beside its target; removed unless it was renamed into place.
class PartFile {
 public:
  PartFile(int directory, std::string name) : directory_(directory), name_(std::move(name)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    if (fd_) {
      fd_.Reset();
      ::unlinkat(directory_, name_.c_str(), 0);
    }
  }
  bool Create() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      int fd = ::openat(directory_, name_.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) {
        fd_.Reset(fd);
        return true;
      }
      if (errno != EEXIST) {
        return false;
      }
      ::unlinkat(directory_, name_.c_str(), 0);  // left by an upload that never finished
    }
    return false;
  }
  int fd() const { return fd_.get(); }
  // Commit() puts the file in place of `target`; it is no longer removed.
  bool Commit(const std::string& target) {
    fd_.Reset();
    if (::renameat(directory_, name_.c_str(), directory_, target.c_str()) != 0) {
      ::unlinkat(directory_, name_.c_str(), 0);
      return false;
    }
    return true;
  }

 private:
  int directory_;
  std::string name_;
  UniqueFd fd_;
};

// The message of a finished upload, in `text`.
const char* PutMessage(ServeContext& serve) {
  ReplyBuffer message(std::span<char>(serve.text, sizeof serve.text - 1));
  std::string uri(serve.EscapedUri());
  message.Append("<body><h1>");
  message.AppendCut(uri);
  message.Append(" was put successfully</h1></body>");
  serve.text[message.size()] = '\0';
  return serve.text;
}

// The whole body is in its file: the file takes the target's place and the client is told, with
// `status` (201 for a new file, 200 for a replaced one).
int FinishUpload(ServeContext& serve, PartFile& part, const std::string& name, int write_error,
                 int status) {
  HttpRequest& request = serve.request;
  if (write_error != 0 || !part.Commit(name)) {
    request.keep_alive = 0;
    return serve.Status(500, nullptr);
  }
  if (serve.slot.file_cache != nullptr) {
    // The next GET reads the new content, not a reply cached from the old one. The entry goes
    // after the new file is in place, so no entry filled from the old one outlives the PUT.
    TakeOutPath(*serve.slot.file_cache, request.file_path);
  }
  return serve.Status(status, PutMessage(serve));
}

// What the target is now: the validators of a regular file, none for a missing one. False when
// it is a directory (or anything else that a file cannot replace).
bool CurrentTarget(const char* path, FileValidators& file, char (&tag)[kEntityTagSize]) {
  FileStatus status;
  if (!StatusOfPath(path, status).ok()) {
    file = {};
    return true;
  }
  if (!status.is_regular) {
    return false;
  }
  FormatEntityTag(status, tag);
  file = FileValidators{true, TextOf(tag), status.modified};
  return true;
}

// An upload whose body is still arriving: its bytes go into the part file as they come, from the
// handler's loop, and the body has until its deadline (counted from its start, so a client that
// trickles cannot hold it open) to be complete.
class UploadPark final : public ParkedRequest {
 public:
  UploadPark(time_t deadline, HandlerContext& slot, ClientConnection& connection,
             UniqueFd directory, std::string part_name, std::string name, int status,
             const ChunkDecoder* chunks)
      : ParkedRequest(deadline),
        slot_(slot),
        connection_(connection),
        directory_(std::move(directory)),
        part_(directory_.get(), std::move(part_name)),
        name_(std::move(name)),
        status_(status),
        chunked_(chunks != nullptr),
        chunks_(chunks != nullptr ? *chunks : ChunkDecoder{}) {}

  RequestCopy& copy() { return copy_; }
  PartFile& part() { return part_; }
  void set_write_error(int error) { write_error_ = error; }

  ParkStep Resume(std::span<char> scratch) override {
    HttpRequest& request = copy_.request;
    if (chunked_) {
      return ResumeChunked(scratch);
    }
    while (request.body_remaining > 0) {
      size_t want = std::min(scratch.size(), static_cast<size_t>(request.body_remaining));
      SysResult got = ReceiveAvailable(connection_.socket.get(), scratch.data(), want);
      if (!got.ok() && IsWouldBlock(got.error)) {
        return ParkStep::kWaiting;
      }
      if (!got.ok() || got.value == 0) {
        Fail();  // the client stopped sending
        return ParkStep::kFinished;
      }
      request.body_remaining -= static_cast<int32_t>(got.value);
      slot_.stats.bytes_received.fetch_add(static_cast<uint64_t>(got.value),
                                           std::memory_order_relaxed);
      if (write_error_ == 0) {
        write_error_ = WriteAll(part_.fd(), scratch.data(), static_cast<size_t>(got.value));
      }
    }
    return Finish(scratch);
  }

  void Expire() override { Fail(); }

  bool keep_alive() const override { return copy_.request.keep_alive != 0; }

 private:
  ParkStep Finish(std::span<char> scratch) {
    HttpRequest& request = copy_.request;
    ServeContext serve{request, connection_.socket.get(), scratch, slot_, connection_};
    try {
      FinishUpload(serve, part_, name_, write_error_, status_);
    } catch (const SendFailure&) {
      request.keep_alive = 0;
    }
    Log();
    return ParkStep::kFinished;
  }

  // The rest of a chunked body: decoded in the scratch area as it arrives, up to its last chunk.
  ParkStep ResumeChunked(std::span<char> scratch) {
    HttpRequest& request = copy_.request;
    for (;;) {
      SysResult got = ReceiveAvailable(connection_.socket.get(), scratch.data(), scratch.size());
      if (!got.ok() && IsWouldBlock(got.error)) {
        return ParkStep::kWaiting;
      }
      if (!got.ok() || got.value == 0) {
        Fail();
        return ParkStep::kFinished;
      }
      slot_.stats.bytes_received.fetch_add(static_cast<uint64_t>(got.value),
                                           std::memory_order_relaxed);
      size_t read_at = 0;
      size_t write_at = 0;
      DecodeChunks(chunks_, scratch.first(static_cast<size_t>(got.value)), read_at, write_at,
                   kMostChunk);
      if (write_error_ == 0) {
        write_error_ = WriteAll(part_.fd(), scratch.data(), write_at);
      }
      request.content_length = static_cast<int32_t>(
          std::min<int64_t>(int64_t{request.content_length} + static_cast<int64_t>(write_at),
                            INT32_MAX));
      if (chunks_.state == ChunkDecoder::State::kDone) {
        request.body_remaining = 0;
        if (read_at < static_cast<size_t>(got.value)) {
          // Bytes behind the body were read with it: the connection ends with this request.
          request.keep_alive = 0;
        }
        return Finish(scratch);
      }
      if (chunks_.state == ChunkDecoder::State::kFailed ||
          chunks_.state == ChunkDecoder::State::kTooLarge) {
        Fail();
        return ParkStep::kFinished;
      }
    }
  }

  void Fail() {
    copy_.request.keep_alive = 0;
    copy_.request.status = 400;
    copy_.request.reply_bytes = 0;
    Log();
  }
  void Log() {
    if (on_finish) {
      then = on_finish(copy_.request);
    }
  }

  HandlerContext& slot_;
  ClientConnection& connection_;
  UniqueFd directory_;
  PartFile part_;
  std::string name_;
  int status_;
  bool chunked_;
  ChunkDecoder chunks_;
  int write_error_ = 0;
  RequestCopy copy_;
};

}  // namespace

int WriteUpload(HttpRequest& request, size_t root_length, bool directory_request, int socket,
                char* reply_area, int reply_room, HandlerContext& slot,
                ClientConnection& connection, DirControl* control) {
  ServeContext serve{request, socket, std::span<char>(reply_area, static_cast<size_t>(reply_room)),
                     slot, connection};
  if (!MethodAllowed(control, kMethodPut)) {
    return serve.Status(403, nullptr);
  }
  // A directory is no file to write, and its default file is not what the client named.
  FileValidators target;
  char tag[kEntityTagSize];
  if (directory_request || !CurrentTarget(request.file_path, target, tag)) {
    return serve.Status(409, nullptr);
  }
  // No lost update: a change made for another version of the file, or a create-only PUT
  // ("If-None-Match: *") of a file that exists, is refused.
  if (!ChangePreconditionsHold(slot.conditions, target) ||
      (request.if_none_match != nullptr &&
       EntityTagListMatches(request.if_none_match, target.entity_tag, true) && target.exists)) {
    return serve.Status(412, nullptr);
  }
  const int status = target.exists ? 200 : 201;
  UniqueFd directory;
  std::string name;
  if (!OpenConfinedParent(request.file_path, root_length, directory, name).ok()) {
    return serve.Status(404, serve.EscapedUri());
  }
  // The body goes to a hidden file beside the target, which takes the target's place only once
  // the whole body has arrived: a broken upload never leaves a cut file behind.
  std::string part_name = UploadPartName(name, slot.index, connection.number);
  const ChunkDecoder* chunks = slot.conditions.chunked_rest;
  const int32_t in_buffer =
      chunks != nullptr ? request.content_length : request.content_length - request.body_remaining;
  if (request.body_remaining == 0) {
    PartFile part(directory.get(), std::move(part_name));
    if (!part.Create()) {
      return serve.Status(404, serve.EscapedUri());
    }
    int write_error =
        in_buffer > 0 ? WriteAll(part.fd(), request.body, static_cast<size_t>(in_buffer)) : 0;
    return FinishUpload(serve, part, name, write_error, status);
  }
  // The rest of the body arrives while the handler serves its other connections; a client that
  // waits for leave to send it gets it now.
  if (slot.conditions.continue_due) {
    SendContinue(socket, connection);
  }
  const time_t deadline = std::time(nullptr) + slot.request_timeout;
  auto park = std::make_unique<UploadPark>(deadline, slot, connection, std::move(directory),
                                           std::move(part_name), name, status, chunks);
  if (!park->part().Create()) {
    return serve.Status(404, serve.EscapedUri());
  }
  if (in_buffer > 0) {
    park->set_write_error(
        WriteAll(park->part().fd(), request.body, static_cast<size_t>(in_buffer)));
  }
  CopyRequest(request, request.buffer, static_cast<size_t>(request.received), park->copy());
  if (slot.conditions.keep_after_body >= 0) {
    park->copy().request.keep_alive = static_cast<uint8_t>(slot.conditions.keep_after_body);
  }
  connection.parked = std::move(park);
  return 0;
}

int DeleteFile(ServeContext& serve, FileCache& cache, CacheEntry& entry, size_t root_length,
               DirControl* control) {
  if (!MethodAllowed(control, kMethodDelete)) {
    return serve.Status(403, nullptr);
  }
  // Requests that still send the file's reply hold it themselves, so nobody is waited for. The
  // entry is taken out after the file is gone: an entry filled in between would otherwise keep
  // serving the deleted file for its trust period.
  SysResult removed = RemoveConfined(serve.request.file_path, root_length);
  TakeOutPath(cache, entry.path);
  entry.reply.store(nullptr);
  if (!removed.ok()) {
    return serve.Status(404, serve.EscapedUri());
  }
  std::string uri(serve.EscapedUri());
  ReplyBuffer message(std::span<char>(serve.text, sizeof serve.text - 1));
  message.Append("<body><h1>");
  message.AppendCut(uri);
  message.Append(" was deleted successfully</h1></body>");
  serve.text[message.size()] = '\0';
  return serve.Status(200, serve.text);
}

}  // namespace vellod
