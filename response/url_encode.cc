/*
 * Percent-encodes text into a fixed buffer: bytes that StandsForItself accepts are copied as they
 * are, and each other byte becomes three bytes; writing stops at the first byte whose output
 * doesn't fit.
 */
#include "response/url_encode.h"

namespace vellod {
namespace {

bool StandsForItself(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

}  // namespace

size_t UrlEncode(std::string_view text, std::span<char> destination) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  size_t out = 0;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (StandsForItself(c)) {
      if (out == destination.size()) {
        break;
      }
      destination[out++] = ch;
      continue;
    }
    // An escape needs three bytes, so it is written whole or not at all. Example: "ab c" with room
    // 4 leaves 2 bytes, so it stops and returns 2.
    if (destination.size() - out < 3) {
      break;
    }
    destination[out++] = '%';
    // The high nibble comes first, so a space (0x20) becomes "%20".
    destination[out++] = kHex[c >> 4];
    destination[out++] = kHex[c & 15];
  }
  return out;
}

}  // namespace vellod
