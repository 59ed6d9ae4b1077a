// Filling and checking the entries of the file cache.

#include <fcntl.h>

#include <cstring>
#include <string>

#include "config/mime_table.h"
#include "platform/confined_files.h"
#include "response/file_cache.h"
#include "response/preconditions.h"
#include "base/text.h"

namespace vellod {
namespace {

// The longer a file has stood unchanged, the longer its entry is trusted without a look at it.
int64_t NewExpiry(const FileCache& cache, int64_t now, int64_t modified) {
  int64_t expiry = now + ((now - modified) / 100) * cache.cache_factor;
  return expiry == 0 ? 1 : expiry;
}

// Holds an entry's loading mark when it was free and clears it on every way out.
class LoadingMark {
 public:
  explicit LoadingMark(CacheEntry& entry) : entry_(entry) {
    bool expected = false;
    held_ = entry_.loading.compare_exchange_strong(expected, true);
  }
  LoadingMark(const LoadingMark&) = delete;
  LoadingMark& operator=(const LoadingMark&) = delete;
  ~LoadingMark() {
    if (held_) {
      entry_.loading.store(false);
    }
  }
  bool held() const { return held_; }

 private:
  CacheEntry& entry_;
  bool held_ = false;
};

std::shared_ptr<CachedReply> Validators(const FileStatus& status) {
  auto reply = std::make_shared<CachedReply>();
  reply->modified_time = status.modified;
  FormatHttpDate(reply->last_modified, static_cast<time_t>(status.modified));
  FormatEntityTag(status, reply->entity_tag);
  reply->file_size = status.size;
  return reply;
}

std::string_view ExtensionOf(const VirtualHost& host, std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);  // npos + 1 is 0
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? TextOf(host.defaulttype) : name.substr(dot + 1);
}

// Builds the reply header and, for a small file, the whole reply into `reply`. False when the
// file could not be read in full.
bool BuildReply(const VirtualHost& host, const char* path, int fd, DirControl* control,
                CachedReply& reply) {
  std::string_view extension = ExtensionOf(host, path);
  std::string head;
  std::string foot;
  if (control != nullptr && StartsWithNoCase(extension, "htm")) {
    std::lock_guard guard(*control->text_lock);
    head.assign(control->header, 0, static_cast<size_t>(std::max(control->header_length, 0)));
    foot.assign(control->footer, 0, static_cast<size_t>(std::max(control->footer_length, 0)));
    reply.control_texts = true;
  }
  const MimeEntry* mime = FindMimeEntry(extension);
  std::string_view type = mime != nullptr ? mime->type : TextOf(host.defaulttype);
  int64_t content_length = reply.file_size + static_cast<int64_t>(head.size() + foot.size());
  std::string& out = reply.bytes;
  out = host.reply_prefix;
  if (out.size() >= kReplyPrefixDateAt + kHttpDateSize - 1 &&
      out.compare(kReplyPrefixDateAt - 6, 6, "Date: ") == 0) {
    reply.date_at = kReplyPrefixDateAt;
  }
  reply.keep_alive_offset = out.size();
  out += kKeepAliveLine;
  out += "Content-Type: ";
  reply.type_offset = out.size();
  reply.type_length = type.size();
  out += type;
  out += "\r\nContent-Length: " + std::to_string(content_length) + "\r\nETag: \"";
  out += TextOf(reply.entity_tag);
  out += "\"\r\nLast-Modified: ";
  out += TextOf(reply.last_modified);
  out += "\r\n\r\n";
  reply.header_length = out.size();
  if (reply.file_size > kBigFileLimit) {
    return true;
  }
  reply.whole = true;
  out += head;
  size_t at = out.size();
  reply.body_offset = at;
  auto size = static_cast<size_t>(reply.file_size);
  out.resize(at + size);
  SysResult read = ReadFully(fd, out.data() + at, size);
  if (!read.ok() || static_cast<size_t>(read.value) != size) {
    out.clear();
    return false;  // the file shrank or failed while it was read
  }
  out += foot;
  return true;
}

int Fill(const FileCache& cache, const VirtualHost& host, CacheEntry& entry, const HttpRequest& request,
         DirControl* control, int64_t now, size_t root_length,
         std::shared_ptr<const CachedReply>& out) {
  UniqueFd fd;
  FileStatus status;
  if (!OpenConfined(entry.path, root_length, O_RDONLY, 0, fd).ok() ||
      !StatusOfFd(fd.get(), status).ok()) {
    return kEntryMissing;
  }
  if (status.is_directory) {
    return kEntryDirectory;
  }
  if (!status.is_regular) {
    return kEntryMissing;  // a FIFO, socket or device: opened without waiting, never read
  }
  std::shared_ptr<CachedReply> fresh = Validators(status);
  int64_t expiry = NewExpiry(cache, now, status.modified);
  // One request fills the entry at a time. Another that finds it stale meanwhile answers from the
  // file it has open, as fresh as the filler's, and leaves the entry to the filler: it never waits,
  // and what the entry holds comes from one reading.
  LoadingMark mark(entry);
  if (IsCurrent(request, *fresh)) {
    if (mark.held()) {
      std::shared_ptr<const CachedReply> held = entry.reply.load();
      if (held == nullptr || std::strcmp(held->entity_tag, fresh->entity_tag) != 0) {
        entry.reply.store(fresh);
      }
      entry.expiry.store(expiry);
    }
    out = std::move(fresh);
    return kEntryCurrent;
  }
  if (!BuildReply(host, entry.path, fd.get(), control, *fresh)) {
    return kEntryMissing;
  }
  if (mark.held()) {
    entry.reply.store(fresh);  // before the trust period, which readers load first
    entry.expiry.store(expiry);
  }
  out = std::move(fresh);
  return kEntryReady;
}

}  // namespace

int PrepareEntry(const FileCache& cache, const VirtualHost& host, CacheEntry& entry,
                 const HttpRequest& request, DirControl* control,
                 std::shared_ptr<const CachedReply>& reply, size_t root_length) {
  int64_t now = static_cast<int64_t>(TheClock().Time());
  int64_t expiry = entry.expiry.load();
  std::shared_ptr<const CachedReply> held = entry.reply.load();
  if (expiry != 0 && held != nullptr) {
    if (now < expiry) {
      if (IsCurrent(request, *held)) {
        reply = std::move(held);
        return kEntryCurrent;
      }
      if (held->has_reply()) {
        reply = std::move(held);
        return kEntryReady;
      }
    } else {
      // Unchanged since the last look: only the trust period is renewed, and the reply already
      // held is as good as one read again.
      FileStatus status;
      char tag[kEntityTagSize];
      if (StatusOfPath(entry.path, status).ok() && status.is_regular &&
          status.modified == held->modified_time &&
          (FormatEntityTag(status, tag), std::strcmp(tag, held->entity_tag) == 0)) {
        if (IsCurrent(request, *held)) {
          entry.expiry.store(NewExpiry(cache, now, status.modified));
          reply = std::move(held);
          return kEntryCurrent;
        }
        if (held->has_reply()) {
          entry.expiry.store(NewExpiry(cache, now, status.modified));
          reply = std::move(held);
          return kEntryReady;
        }
      }
    }
  }
  return Fill(cache, host, entry, request, control, now, root_length, reply);
}

void FormatEntityTag(const FileStatus& status, char (&tag)[kEntityTagSize]) {
  char serial[16];
  char size[16];
  char modified[16];
  std::string text;
  text.reserve(kEntityTagSize);
  text += ReversedHex(status.serial & 0xFFFF, serial);
  text += '-';
  text += ReversedHex(static_cast<uint64_t>(status.size), size);
  text += '-';
  text += ReversedHex(static_cast<uint64_t>(status.modified), modified);
  CopyText(tag, text);
}

std::string_view ReversedHex(uint64_t value, char (&buffer)[16]) {
  constexpr char kDigits[] = "0123456789abcdef";
  size_t length = 0;
  do {
    buffer[length++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  return {buffer, length};
}

bool IsCurrent(const HttpRequest& request, const CachedReply& reply) {
  if (request.if_none_match == nullptr && request.if_modified_since == nullptr) {
    return false;
  }
  return ClientCopyIsCurrent(request,
                             FileValidators{true, TextOf(reply.entity_tag), reply.modified_time});
}

}  // namespace vellod
