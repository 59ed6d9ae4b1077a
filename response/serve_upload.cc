// PUT and DELETE of static files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "config/server_config.h"
#include "http/client_connection.h"
#include "platform/confined_files.h"
#include "platform/socket.h"
#include "response/handler_context.h"
#include "response/reply_buffer.h"
#include "response/serve_parts.h"

namespace vellod {
namespace {

constexpr auto kUseWait = std::chrono::milliseconds(100);
constexpr int kMaxUseWaits = 50;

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

// Receives the rest of the body and writes it; 0, or -1 when the client stopped sending.
int ReceiveRest(HttpRequest& request, int socket, int fd, std::span<char> area, int wait_seconds,
                int& write_error) {
  while (request.body_remaining > 0) {
    PollEntry entry{socket};
    SysResult ready = PollReadable(&entry, 1, wait_seconds * 1000);
    if (!ready.ok() || ready.value == 0) {
      return -1;
    }
    size_t want = std::min(area.size(), static_cast<size_t>(request.body_remaining));
    SysResult got = ReceiveAvailable(socket, area.data(), want);
    if (!got.ok() && IsWouldBlock(got.error)) {
      continue;
    }
    if (!got.ok() || got.value == 0) {
      return -1;
    }
    request.body_remaining -= static_cast<int32_t>(got.value);
    if (write_error == 0) {
      write_error = WriteAll(fd, area.data(), static_cast<size_t>(got.value));
    }
  }
  return 0;
}

}  // namespace

int WriteUpload(HttpRequest& request, size_t root_length, int socket, char* reply_area,
                int reply_room, HandlerContext& slot, ClientConnection& connection,
                DirControl* control) {
  ServeContext serve{request, socket, std::span<char>(reply_area, static_cast<size_t>(reply_room)),
                     slot, connection};
  if (!MethodAllowed(control, kMethodPut)) {
    return serve.Status(403, nullptr);
  }
  UniqueFd directory;
  std::string name;
  if (!OpenConfinedParent(request.file_path, root_length, directory, name).ok()) {
    return serve.Status(404, serve.EscapedUri());
  }
  // The body goes to a hidden file beside the target, which takes the target's place only once
  // the whole body has arrived: a broken upload never leaves a cut file behind.
  PartFile part(directory.get(), "." + name + ".part-" + std::to_string(slot.index) + "-" +
                                     std::to_string(connection.number));
  if (!part.Create()) {
    return serve.Status(404, serve.EscapedUri());
  }
  const int32_t in_buffer = request.content_length - request.body_remaining;
  int write_error = 0;
  if (in_buffer > 0) {
    write_error = WriteAll(part.fd(), request.body, static_cast<size_t>(in_buffer));
  }
  if (ReceiveRest(request, socket, part.fd(), serve.area, slot.request_timeout, write_error) != 0) {
    request.keep_alive = 0;
    serve.Record(400, 0);
    return -1;
  }
  if (write_error != 0 || !part.Commit(name)) {
    request.keep_alive = 0;
    return serve.Status(500, nullptr);
  }
  if (slot.file_cache != nullptr) {
    // The next GET reads the new content, not a reply cached from the old one.
    FileCache& cache = *slot.file_cache;
    CacheEntry* entry =
        AcquireEntry(cache, std::span<char>(request.file_path, kFilePathSize), 0, {});
    TakeOutEntry(cache, *entry);
    ReleaseEntry(cache, *entry);
  }
  ReplyBuffer message(std::span<char>(serve.text, sizeof serve.text - 1));
  std::string uri(serve.EscapedUri());
  message.Append("<body><h1>");
  message.AppendCut(uri);
  message.Append(" was put successfully</h1></body>");
  serve.text[message.size()] = '\0';
  return serve.Status(200, serve.text);
}

int DeleteFile(ServeContext& serve, FileCache& cache, CacheEntry& entry, size_t root_length,
               DirControl* control) {
  if (!MethodAllowed(control, kMethodDelete)) {
    return serve.Status(403, nullptr);
  }
  TakeOutEntry(cache, entry);
  for (int wait = 0; wait < kMaxUseWaits && entry.users.load() > 1; ++wait) {
    std::this_thread::sleep_for(kUseWait);
  }
  entry.reply.store(nullptr);
  if (!RemoveConfined(serve.request.file_path, root_length).ok()) {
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
