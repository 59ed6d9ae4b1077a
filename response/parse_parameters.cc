#include <cstdint>
#include <cstring>
#include <memory>

#include "response/dispatch_request.h"
#include "http/request_path.h"

namespace vellod {

void ParseParameters(HttpRequest& request) {
  char* text = request.query;
  if (text == nullptr) {
    if (request.body == nullptr) {
      return;
    }
    text = request.body;
    // Only the body bytes already received count; the buffer ends them with a zero byte.
    const int32_t held = request.content_length - request.body_remaining;
    if (held >= 0 && static_cast<size_t>(held) < std::strlen(text)) {
      text[held] = '\0';
    }
  }
  request.param_text_length = static_cast<int32_t>(std::strlen(text));
  size_t slots = 1;
  for (const char* c = text; *c != '\0'; ++c) {
    slots += *c == '&' ? 1 : 0;
  }
  // The pairs go to the start of the reply area, behind the text's end (the body may end right
  // there) and aligned for pointers; no more than the area holds beside a reply.
  void* start = request.reply + 1;
  size_t room = request.reply_room > 1 ? static_cast<size_t>(request.reply_room) - 1 : 0;
  if (std::align(alignof(RequestParam), sizeof(RequestParam), start, room) == nullptr) {
    request.param_count = 0;
    return;
  }
  size_t fitting = room / 2 / sizeof(RequestParam);
  slots = slots < fitting ? slots : fitting;
  auto* params = static_cast<RequestParam*>(start);
  int count = 0;
  char* at = text + (text[0] == '&' ? 1 : 0);
  while (static_cast<size_t>(count) < slots && *at != '\0') {
    char* equals = std::strchr(at, '=');
    if (equals == nullptr) {
      break;
    }
    char* amp = std::strchr(at, '&');
    if (amp != nullptr && amp < equals) {
      break;  // a part without "=" ends the parsing
    }
    *equals = '\0';
    char* value = equals + 1;
    char* end = std::strchr(value, '&');
    if (end != nullptr) {
      *end = '\0';
    }
    DecodeUrl(value);
    params[count].name = at;
    params[count].value = value;
    ++count;
    if (end == nullptr) {
      break;
    }
    at = end + 1;
  }
  request.params = params;
  request.param_count = count;
  char* reply = reinterpret_cast<char*>(params + slots);
  request.reply_room -= static_cast<int32_t>(reply - request.reply);
  request.reply = reply;
  if (request.reply_room > 0) {
    request.reply[0] = '\0';
  }
}

}  // namespace vellod
