/*
 * Writes a text into a fixed span with the HTML-special bytes replaced by character references,
 * and stops before any reference that would not fit whole. In attribute mode, blanks, control
 * bytes, DEL, "=" and "`" also become numeric references. Every public function runs one loop that
 * asks Reference() for each byte.
 */
#include "response/html_escape.h"

#include <cstring>

namespace vellod {
namespace {

// The replacement of one byte, written into `scratch` when it is a numeric reference; an empty
// view when the byte stands for itself.
std::string_view Reference(unsigned char c, bool attribute, char (&scratch)[8]) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&#39;";
    default:
      break;
  }
  // In text mode, every byte other than the five special ones stands for itself. In attribute
  // mode, a tab (9) becomes "&#9;" and DEL (127) becomes "&#127;".
  if (!attribute || (c > ' ' && c != 0x7f && c != '=' && c != '`')) {
    return {};
  }
  // "&#" + up to three digits + ";"
  size_t n = 0;
  scratch[n++] = '&';
  scratch[n++] = '#';
  if (c >= 100) {
    scratch[n++] = static_cast<char>('0' + c / 100);
  }
  if (c >= 10) {
    scratch[n++] = static_cast<char>('0' + c / 10 % 10);
  }
  scratch[n++] = static_cast<char>('0' + c % 10);
  scratch[n++] = ';';
  return std::string_view(scratch, n);
}

size_t Escape(std::string_view text, std::span<char> destination, bool attribute) {
  size_t out = 0;
  char scratch[8];
  for (char c : text) {
    std::string_view reference = Reference(static_cast<unsigned char>(c), attribute, scratch);
    if (reference.empty()) {
      if (out == destination.size()) {
        break;
      }
      destination[out++] = c;
      continue;
    }
    // A reference that does not fit ends the output, even when later plain bytes would fit.
    if (destination.size() - out < reference.size()) {
      break;
    }
    std::memcpy(destination.data() + out, reference.data(), reference.size());
    out += reference.size();
  }
  return out;
}

}  // namespace

size_t HtmlEscape(std::string_view text, std::span<char> destination) {
  return Escape(text, destination, false);
}

size_t HtmlEscapeAttribute(std::string_view text, std::span<char> destination) {
  return Escape(text, destination, true);
}

const char* HtmlEscapeText(std::string_view text, std::span<char> buffer) {
  // The last byte is held back for the terminator, so `length` is at most size minus one.
  size_t length = HtmlEscape(text, buffer.first(buffer.size() - 1));
  buffer[length] = '\0';
  return buffer.data();
}

}  // namespace vellod
