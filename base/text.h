#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace vellod {

// CopyText()
//
// Writes `text` into the fixed-size field with its terminating zero, cut to the field's size - 1
// characters. Returns false when the text was cut. Every write into a record's text field goes
// through here, never through strcpy or sprintf.
template <size_t N>
bool CopyText(char (&field)[N], std::string_view text) {
  static_assert(N > 0);
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  if (n > 0) {
    std::memcpy(field, text.data(), n);
  }
  field[n] = '\0';
  return n == text.size();
}

// TextOf()
//
// The text held in a fixed-size field: up to its first zero byte, never past the field's end.
template <size_t N>
std::string_view TextOf(const char (&field)[N]) {
  const void* end = std::memchr(field, '\0', N);
  return std::string_view(field, end != nullptr ? static_cast<const char*>(end) - field : N);
}

// LowerAscii()
//
// A-Z become a-z; every other byte stays. Comparisons "without regard to case" fold only ASCII.
constexpr char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// EqualsNoCase() / StartsWithNoCase()
//
// ASCII case-insensitive equality and prefix test.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

constexpr bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// CompareNoCase()
//
// Orders two texts byte by byte as unsigned values after folding A-Z to a-z: negative when `a`
// sorts first, 0 when equal, positive otherwise. A text that is a prefix of the other sorts first.
int CompareNoCase(std::string_view a, std::string_view b);

// FindText()
//
// strstr for the short texts of one request (a request line, a path): a plain scan, without the
// set-up of the library's vector search, which costs more than the scan on a few dozen bytes.
// `part` must not be empty nor hold a NUL.
inline char* FindText(char* text, std::string_view part) {
  for (char* at = text; *at != '\0'; ++at) {
    size_t i = 0;
    // at[i] is read only while the bytes before it matched, so never beyond the terminator.
    while (i < part.size() && at[i] == part[i]) {
      ++i;
    }
    if (i == part.size()) {
      return at;
    }
  }
  return nullptr;
}

// ContainsNoCase()
//
// Whether `text` contains `part`, ignoring ASCII case.
bool ContainsNoCase(std::string_view text, std::string_view part);

}  // namespace vellod
