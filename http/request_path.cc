#include "http/request_path.h"

#include <cctype>
#include <cstring>

namespace vellod {
namespace {

// The value of one hexadecimal digit as the decoder reads it: digits from their code, anything
// else from its upper-case code counted from "A", using the low four bits.
unsigned DigitValue(char c) {
  unsigned upper = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
  return (upper <= '9' ? upper - 48 : upper - 55) & 0xF;
}

// Where the next whole ".." segment of `path` starts (at its "/"), or nullptr.
char* FindParentStep(char* path) {
  for (char* at = std::strstr(path, "/.."); at != nullptr; at = std::strstr(at + 1, "/..")) {
    if (at[3] == '/' || at[3] == '\0') {
      return at;
    }
  }
  return nullptr;
}

}  // namespace

size_t DecodeUrl(char* text) {
  size_t length = std::strlen(text);
  size_t out = 0;
  for (size_t in = 0; in < length; ++in) {
    char c = text[in];
    if (c == '+') {
      c = ' ';
    } else if (c == '%' && in + 2 < length) {
      c = static_cast<char>(DigitValue(text[in + 1]) * 16 + DigitValue(text[in + 2]));
      in += 2;
    }
    text[out++] = c;
  }
  text[out] = '\0';
  return out;
}

PathMarks ScanPath(const char* path) {
  PathMarks marks;
  for (const char* at = path; *at != '\0'; ++at) {
    if (*at == '%') {
      marks.escapes = true;
    } else if (*at == '/') {
      marks.slash_runs = marks.slash_runs || at[1] == '/';
      marks.dot_segments = marks.dot_segments || at[1] == '.';
    }
  }
  return marks;
}

size_t FoldSlashes(char* path) {
  size_t out = 0;
  for (size_t in = 0; path[in] != '\0'; ++in) {
    if (path[in] == '/' && out > 0 && path[out - 1] == '/') {
      continue;
    }
    path[out++] = path[in];
  }
  path[out] = '\0';
  return out;
}

void RemoveDotSegments(char* path) {
  char* out = path;
  for (const char* in = path; *in != '\0';) {
    if (in[0] == '/' && in[1] == '.' && (in[2] == '/' || in[2] == '\0')) {
      in += 2;  // the "/." goes; a following "/" starts the next segment
      if (*in == '\0') {
        *out++ = '/';
      }
      continue;
    }
    *out++ = *in++;
  }
  *out = '\0';
}

int ResolveParentSteps(char* path) {
  for (char* step = FindParentStep(path); step != nullptr; step = FindParentStep(path)) {
    char* back = step - 1;
    while (back >= path && *back == '/') {
      --back;
    }
    if (back <= path) {
      return 1;
    }
    while (back > path && *back != '/') {
      --back;
    }
    char* rest = step + 3;
    std::memmove(back, rest, std::strlen(rest) + 1);
  }
  return 0;
}

}  // namespace vellod
