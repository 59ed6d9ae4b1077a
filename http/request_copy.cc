/*
 * Copies a request record together with the bytes its texts point into, so that the copy stays
 * usable after the receive buffer is reused. Each text pointer is rebased by its offset. A text
 * that lay in the buffer moves into the copied bytes, and one in a normalised path kept outside
 * the buffer moves into the copy's path buffer. Any other text keeps its pointer, and the
 * reply-area fields are cleared.
 */
#include "http/request_copy.h"

#include <algorithm>
#include <cstring>

namespace vellod {
namespace {

// The texts of the record, each in its place.
char* HttpRequest::*const kTexts[] = {
    &HttpRequest::client_name,     &HttpRequest::user,
    &HttpRequest::authorization,   &HttpRequest::query,
    &HttpRequest::path_info,       &HttpRequest::server_name,
    &HttpRequest::user_agent,      &HttpRequest::cookie,
    &HttpRequest::referer,         &HttpRequest::range,
    &HttpRequest::buffer,          &HttpRequest::uri,
    &HttpRequest::accept,          &HttpRequest::if_modified_since,
    &HttpRequest::if_none_match,   &HttpRequest::accept_encoding,
    &HttpRequest::accept_language, &HttpRequest::host,
    &HttpRequest::content_type,    &HttpRequest::body,
    &HttpRequest::root_dir,
};

}  // namespace

void CopyRequest(const HttpRequest& from, const char* buffer, size_t length, RequestCopy& to,
                 size_t room_behind) {
  to.request = from;
  to.bytes = std::make_unique<char[]>(length + room_behind + 1);  // zero-filled
  std::memcpy(to.bytes.get(), buffer, length);
  const char* end = buffer + length;
  // The dispatcher's normalised path lives outside the buffer, in the dispatcher's own memory.
  const char* path = from.uri;
  size_t path_length = 0;
  // A uri outside [buffer, end] is taken as the normalised path. A path longer than 1023 bytes is
  // cut, and path_length then limits which texts are rebased into the copy.
  if (path != nullptr && (path < buffer || path > end)) {
    path_length = std::min(std::strlen(path), sizeof to.path - 1);
    std::memcpy(to.path, path, path_length);
    to.path[path_length] = '\0';
  } else {
    path = nullptr;
  }
  for (char* HttpRequest::*text : kTexts) {
    const char* at = from.*text;
    // `end` itself counts. A text at buffer + 20 becomes to.bytes.get() + 20, and one at end maps
    // to to.bytes.get() + length, the zero-filled byte behind the copied ones.
    if (at != nullptr && at >= buffer && at <= end) {
      to.request.*text = to.bytes.get() + (at - buffer);
    } else if (at != nullptr && path != nullptr && at >= path && at <= path + path_length) {
      to.request.*text = to.path + (at - path);
    }
  }
  if (from.file_path != nullptr) {
    std::strncpy(to.file_path, from.file_path, sizeof to.file_path - 1);
    to.request.file_path = to.file_path;
  }
  // What lives in the reply area belongs to the reply under way.
  to.request.reply = nullptr;
  to.request.reply_room = 0;
  to.request.reply_headers = nullptr;
  to.request.params = nullptr;
  to.request.param_count = 0;
  to.request.parts = nullptr;
  to.request.part_count = 0;
}

}  // namespace vellod
