// Queries and form bodies through the parameter parser, in a buffer laid out as the handler's:
// the received request, then the reply area. The parser keeps to its area, every name and value
// lies within the text it was given, and the reply area left behind stays inside the old one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"

namespace {

using vellod::fuzz::Check;

bool Within(const char* p, const char* begin, const char* end) { return p >= begin && p < end; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) {
    return 0;
  }
  // The first byte: query or body, and the size of the reply area.
  const bool as_body = (data[0] & 1) != 0;
  const size_t reply_room = 1 + (data[0] >> 1) * 17 % 2048;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  // Guard bytes before and after: nothing may be written there.
  const size_t total = 8 + text.size() + 1 + reply_room + 8;
  auto buffer = std::make_unique<char[]>(total);
  std::memset(buffer.get(), 0x5a, total);
  char* text_at = buffer.get() + 8;
  std::memcpy(text_at, text.data(), text.size());
  text_at[text.size()] = '\0';
  char* reply = text_at + text.size() + 1;

  HttpRequest request{};
  if (as_body) {
    request.body = text_at;
    request.content_length = static_cast<int32_t>(text.size());
  } else {
    request.query = text_at;
  }
  request.reply = reply;
  request.reply_room = static_cast<int32_t>(reply_room);
  vellod::ParseParameters(request);

  for (size_t i = 0; i < 8; ++i) {
    Check(static_cast<uint8_t>(buffer[i]) == 0x5a, "written before the text");
    Check(static_cast<uint8_t>(buffer[total - 1 - i]) == 0x5a, "written after the reply area");
  }
  Check(request.param_count >= 0, "a negative parameter count");
  const char* text_end = text_at + text.size() + 1;
  for (int i = 0; i < request.param_count; ++i) {
    Check(Within(request.params[i].name, text_at, text_end), "a name outside the text");
    Check(Within(request.params[i].value, text_at, text_end), "a value outside the text");
    Check(Within(reinterpret_cast<const char*>(&request.params[i]), reply, reply + reply_room),
          "a parameter outside the reply area");
  }
  Check(request.reply >= reply && request.reply_room >= 0 &&
            request.reply + request.reply_room <= reply + reply_room,
        "the reply area grew");
  return 0;
}
