#include "http/parse_request.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <string_view>

#include "base/http_date.h"
#include "base/text.h"

namespace vellod {
namespace {

// The record's text field of each HeaderField, in the order of the enumeration.
constexpr char* HttpRequest::*kRecordFields[] = {
    &HttpRequest::accept,
    &HttpRequest::authorization,
    &HttpRequest::accept_encoding,
    &HttpRequest::accept_language,
    &HttpRequest::content_type,
    &HttpRequest::cookie,
    &HttpRequest::host,
    &HttpRequest::if_modified_since,
    &HttpRequest::if_none_match,
    &HttpRequest::referer,
    &HttpRequest::range,
    &HttpRequest::user_agent,
};
static_assert(std::size(kRecordFields) == kRecordFieldCount);

// The fields kept beside the record, in the order of the enumeration.
constexpr const char* RequestConditions::*kConditionFields[] = {
    &RequestConditions::if_match,
    &RequestConditions::if_unmodified_since,
    &RequestConditions::if_range,
};
static_assert(std::size(kConditionFields) == kHeaderFieldCount - kRecordFieldCount);

// A request line without version whose target runs up to a bare LF has no byte of its own to end
// the target: the header lines behind it move one byte on, into the first line end byte behind
// the head's text, and the zero goes where the LF was, the LF behind it. Returns how far the
// values behind the request line moved.
int KeepLineEnd(const RequestHead& head, std::span<char> bytes) {
  const size_t target_end = static_cast<size_t>(head.target.at) + head.target.length;
  const size_t text_end = bytes.size();
  if (target_end != head.line_end || text_end <= target_end) {
    return 0;
  }
  std::memmove(bytes.data() + target_end + 1, bytes.data() + target_end, text_end - target_end);
  return 1;
}

}  // namespace

char* ParseRequest(HttpRequest& request, const RequestHead& head, std::span<char> bytes,
                   RequestConditions* conditions) {
  const ClockTexts& clock = TheClock().Current();
  request.request_time = clock.time;
  CopyText(request.date, TextOf(clock.date));
  if (!head.line_valid) {
    return nullptr;
  }
  const std::string_view text(bytes.data(), bytes.size());
  request.http11 = IsHttp11(head.version.In(text)) ? 1 : 0;
  request.keep_alive =
      head.connection >= 0 ? static_cast<uint8_t>(head.connection) : request.http11;
  request.content_length = head.content_length;

  const int moved = KeepLineEnd(head, bytes);
  char* start = bytes.data();
  start[head.target.at + head.target.length] = '\0';
  request.uri = start + head.target.at;
  for (unsigned bits = head.present; bits != 0; bits &= bits - 1) {
    const auto i = static_cast<size_t>(std::countr_zero(bits));
    const TextSpan value = head.fields[i];
    char* at = start + value.at + moved;
    at[value.length] = '\0';
    if (i < kRecordFieldCount) {
      request.*kRecordFields[i] = at;
    } else if (conditions != nullptr) {
      conditions->*kConditionFields[i - kRecordFieldCount] = at;
    }
  }
  return request.uri;
}

RequestLine RequestLineOf(const HttpRequest& request) {
  if (request.buffer == nullptr || request.received <= 0) {
    return {};
  }
  const std::string_view bytes(request.buffer, static_cast<size_t>(request.received));
  size_t lf = bytes.find('\n');
  if (lf == std::string_view::npos) {
    lf = bytes.size();
  }
  bool had_cr = false;
  return SplitRequestLine(LineBefore(bytes, 0, lf, had_cr));
}

}  // namespace vellod
