#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vellod {

// UrlEncode()
//
// Writes `text` into `destination` with every byte outside the unreserved set (A-Z, a-z, 0-9,
// "-", ".", "_", "~") and "/" replaced by "%" and two upper-case hexadecimal digits, so that the
// result is a path that names exactly `text` and carries no character with a meaning in a URL or
// in HTML (it is safe as an unquoted attribute value). Stops before the first byte whose form does
// not fit: the output is never cut inside an escape and never runs past the end. Adds no
// terminator. Returns the number of bytes written.
size_t UrlEncode(std::string_view text, std::span<char> destination);

}  // namespace vellod
