#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vellod {

// HtmlEscape()
//
// Writes `text` into `destination` with "&", "<", ">", '"' and "'" replaced by character
// references, so that outside input repeated in a page stays plain text inside an element or a
// quoted attribute. Stops before the first character whose replacement does not fit: the output is
// never cut inside a reference and never runs past the end. Adds no terminator. Returns the number
// of bytes written.
size_t HtmlEscape(std::string_view text, std::span<char> destination);

// HtmlEscapeText()
//
// HtmlEscape() of `text` into `buffer`, zero-terminated (cut to fit); returns the buffer.
const char* HtmlEscapeText(std::string_view text, std::span<char> buffer);

// HtmlEscapeAttribute()
//
// HtmlEscape() that also replaces blanks, control characters, "=" and "`" by numeric references,
// so that the result is safe as an unquoted attribute value too.
size_t HtmlEscapeAttribute(std::string_view text, std::span<char> destination);

}  // namespace vellod
