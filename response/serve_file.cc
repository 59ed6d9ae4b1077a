#include "response/serve_file.h"

#include <fcntl.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "base/message_log.h"
#include "base/text.h"
#include "http/client_connection.h"
#include "platform/confined_files.h"
#include "platform/files.h"
#include "response/error_replies.h"
#include "response/file_cache.h"
#include "response/handler_context.h"
#include "response/html_escape.h"
#include "response/preconditions.h"
#include "response/reply_buffer.h"
#include "response/send_data.h"
#include "response/serve_parts.h"
#include "response/upload_parts.h"

namespace vellod {
namespace {

// A reply header found stale when its file is opened is built again this often at most.
constexpr int kMaxRefills = 2;

// Where the request's path leads in the file system.
struct MappedPath {
  size_t root_length = 0;  // the document root or alias target within the path
  size_t dir_length = 0;   // a directory request: the directory part, up to its "/"
  bool directory_request = false;
  std::span<const std::string> further_defaults;  // default names after the first
};

// Builds the mapped path in `out`; false when it does not fit.
bool MapPath(const VirtualHost& host, std::string_view path, std::string_view first_segment,
             std::span<char> out, MappedPath& mapped) {
  ReplyBuffer text(out.first(out.size() - 1));
  const AliasEntry* alias = nullptr;
  if (host.alias_table != nullptr && !first_segment.empty()) {
    alias = host.alias_table->Find(first_segment);
  }
  bool fits;
  if (alias == nullptr && host.doc_root[0] == '\0') {
    return false;  // a host without a document root serves no files
  }
  if (alias != nullptr) {
    fits = text.Append(alias->target);
    mapped.root_length = alias->target.size();
    fits = fits && text.Append(path.substr(std::min(path.size(), first_segment.size() + 1)));
  } else {
    fits = text.Append(TextOf(host.doc_root));
    mapped.root_length = text.size();
    fits = fits && text.Append(path);
  }
  if (!fits) {
    return false;
  }
  mapped.directory_request = path.empty() || text.Text().back() == '/';
  mapped.dir_length = text.size();
  if (mapped.directory_request && !host.default_file.empty()) {
    if (!text.Append(host.default_file.front())) {
      return false;
    }
    mapped.further_defaults = std::span<const std::string>(host.default_file).subspan(1);
  }
  out[text.size()] = '\0';
  return true;
}

// The name after the last "/" of a mapped path.
std::string_view LastSegment(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether the listing of a directory is allowed: the control decides when it says so, else the
// host.
bool ListingAllowed(const VirtualHost& host, const DirControl* control) {
  if (control != nullptr && control->dir_index != 0) {
    return control->dir_index == 1;
  }
  return host.dir_index == 1;
}

// One use of a cache entry, ended on every way out.
class EntryUse {
 public:
  EntryUse(FileCache& cache, CacheEntry* entry) : cache_(cache), entry_(entry) {}
  EntryUse(const EntryUse&) = delete;
  EntryUse& operator=(const EntryUse&) = delete;
  ~EntryUse() { ReleaseEntry(cache_, *entry_); }
  CacheEntry& operator*() const { return *entry_; }

 private:
  FileCache& cache_;
  CacheEntry* entry_;
};

}  // namespace

int ServeFile(const VirtualHost& host, char* path, int socket, HttpRequest& request,
              char* reply_area, int reply_room, HandlerContext& slot, ClientConnection& connection,
              DirControl* control, std::string_view first_segment) {
  ServeContext serve{request, socket, std::span<char>(reply_area, static_cast<size_t>(reply_room)),
                     slot, connection};
  MappedPath mapped;
  std::span<char> file_path(request.file_path, kFilePathSize);
  if (!MapPath(host, path, first_segment, file_path, mapped)) {
    return host.doc_root[0] == '\0' ? serve.Status(404, serve.EscapedUri())
                                    : serve.Status(414, nullptr);
  }
  // An upload's part file may hold a cut body: no request reads, replaces or deletes it.
  if (IsUploadPartName(LastSegment(file_path.data()))) {
    return serve.Status(404, serve.EscapedUri());
  }
  if (request.method == kHttpPut) {
    return WriteUpload(request, mapped.root_length, mapped.directory_request, socket, reply_area,
                       reply_room, slot, connection, control);
  }
  FileCache* cache = slot.file_cache;
  if (cache == nullptr) {
    return serve.Status(404, serve.EscapedUri());
  }
  int result = 0;
  try {
    for (int attempt = 0;; ++attempt) {
      EntryUse entry(*cache,
                     AcquireEntry(*cache, file_path, mapped.dir_length, mapped.further_defaults));
      std::shared_ptr<const CachedReply> reply;
      int prepared = PrepareEntry(*cache, host, *entry, request, control, reply, mapped.root_length);
      const bool ends_with_slash = file_path[std::strlen(file_path.data()) - 1] == '/';
      if (prepared == kEntryDirectory && !ends_with_slash) {
        TakeOutEntry(*cache, *entry);
        return serve.RedirectToDirectory();
      }
      if (prepared == kEntryMissing || prepared == kEntryDirectory) {
        TakeOutEntry(*cache, *entry);
        if (prepared == kEntryDirectory && mapped.directory_request &&
            ListingAllowed(host, control)) {
          return SendListing(serve, host, file_path.data(), mapped.root_length);
        }
        return serve.Status(404, serve.EscapedUri());
      }
      // The preconditions, in their order: a change the client made for another version of the
      // file, then a copy the client already holds.
      const FileValidators validators{true, TextOf(reply->entity_tag), reply->modified_time};
      if (!ChangePreconditionsHold(slot.conditions, validators)) {
        return serve.Status(412, nullptr);
      }
      if (request.method == kHttpDelete) {
        if (prepared == kEntryCurrent) {
          return serve.Status(412, nullptr);
        }
        return DeleteFile(serve, *cache, *entry, mapped.root_length, control);
      }
      if (prepared == kEntryCurrent) {
        return serve.NotModified(*reply);
      }
      if (request.method == kHttpHead) {
        return serve.Header(*reply);
      }
      RangeSet ranges;
      const RangeAnswer answer = request.range != nullptr && IfRangeHolds(slot.conditions, validators)
                                     ? ParseRanges(request.range, reply->file_size, ranges)
                                     : RangeAnswer::kWhole;
      if (answer == RangeAnswer::kUnsatisfiable) {
        return serve.Unsatisfiable(*reply);
      }
      if (reply->whole) {
        if (answer == RangeAnswer::kPartial) {
          return ranges.count == 1 ? serve.SmallRange(*reply, ranges.ranges[0])
                                   : serve.MultiRange(reply, nullptr, ranges);
        }
        return serve.Whole(reply);
      }
      // A big file streams from the file itself, which must still be the one the header
      // describes.
      UniqueFd fd;
      FileStatus status;
      if (!OpenConfined(file_path.data(), mapped.root_length, O_RDONLY, 0, fd).ok() ||
          !StatusOfFd(fd.get(), status).ok() || !status.is_regular) {
        serve.Status(404, serve.EscapedUri());
        return -1;
      }
      if ((status.modified != reply->modified_time || status.size != reply->file_size) &&
          attempt + 1 < kMaxRefills) {
        (*entry).expiry.store(1);  // look at the file again
        continue;
      }
      if (answer == RangeAnswer::kPartial) {
        return ranges.count == 1 ? serve.BigRange(*reply, fd, ranges.ranges[0])
                                 : serve.MultiRange(reply, &fd, ranges);
      }
      return serve.Big(*reply, fd, control);
    }
  } catch (const SendFailure&) {
    request.keep_alive = 0;
    result = -1;
  } catch (const std::exception&) {
    LogMessage(kMsgReport, "Exception in Send File Function ");
    result = serve.last_result;
  }
  return result;
}

}  // namespace vellod
