/*
 * Loads configuration files and takes their lines and values apart. ReadConfigText reads a file,
 * cuts it at its first zero byte, strips block and line comments, joins CR LF, and drops "#"
 * lines. ConfigCursor then splits the prepared text into key and value views over it. The word,
 * number, size and environment helpers parse those values, and each text pass builds a new string
 * and swaps it in.
 */
#include "base/config_reader.h"

#include <cerrno>
#include <climits>
#include <cstdio>

#include "base/environment.h"
#include "base/message_log.h"
#include "base/text.h"
#include "platform/files.h"

namespace vellod {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Block comments, searched left to right; a "*/" may share its star with the "/*".
bool RemoveBlockComments(std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t open = text.find("/*", pos);
    if (open == std::string::npos) {
      out.append(text, pos, std::string::npos);
      text.swap(out);
      return true;
    }
    size_t close = text.find("*/", open + 1);
    if (close == std::string::npos) {
      out.append(text, pos, std::string::npos);
      text.swap(out);
      return false;
    }
    out.append(text, pos, open - pos);
    pos = close + 2;
  }
}

bool RemoveLineComments(std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (;;) {
    size_t open = text.find("//", pos);
    if (open == std::string::npos) {
      out.append(text, pos, std::string::npos);
      text.swap(out);
      return true;
    }
    size_t end = text.find('\n', open);
    if (end == std::string::npos) {
      out.append(text, pos, std::string::npos);
      text.swap(out);
      return false;
    }
    out.append(text, pos, open - pos);
    // Resuming at the line feed keeps the line structure, so "x // y\nz" becomes "x \nz".
    pos = end;  // the line feed stays
  }
}

void JoinLineEnds(std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before LF is dropped. A lone CR stays, and ConfigCursor trims it as white
    // space.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    }
    out.push_back(text[i]);
  }
  text.swap(out);
}

void RemoveHashLines(std::string& text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    size_t next = end == std::string::npos ? text.size() : end + 1;
    size_t first = pos;
    while (first < next && IsBlank(text[first])) {
      ++first;
    }
    // A line holding only blanks is kept. A "#" after leading blanks or tabs removes the whole
    // line with its line feed.
    if (first >= next || text[first] != '#') {
      out.append(text, pos, next - pos);
    }
    pos = next;
  }
  text.swap(out);
}

int Saturate(long long value) {
  if (value > INT_MAX) {
    return INT_MAX;
  }
  if (value < INT_MIN) {
    return INT_MIN;
  }
  return static_cast<int>(value);
}

}  // namespace

int StripComments(std::string& text, std::string_view path) {
  // When block comments fail, line comments are not removed at all.
  if (!RemoveBlockComments(text) || !RemoveLineComments(text)) {
    LogMessage(kMsgOpenComment, path);
    return -1;
  }
  JoinLineEnds(text);
  return 0;
}

int ReadConfigText(const std::string& path, std::string& text, int* line_count) {
  SysResult read = ReadWholeFile(path, text);
  if (!read.ok()) {
    std::printf("Cannot find %s file specified in configuration \n", path.c_str());
    std::fflush(stdout);
    LogSystemError(read.error);
    return -1;
  }
  if (size_t zero = text.find('\0'); zero != std::string::npos) {
    text.resize(zero);
  }
  (void)StripComments(text, path);
  RemoveHashLines(text);
  if (line_count != nullptr) {
    // Counting starts at 1, so "a\nb" gives 2 and empty text gives 1.
    int count = 1;
    for (char c : text) {
      count += c == '\n' ? 1 : 0;
    }
    *line_count = count;
  }
  return 0;
}

int ReadConfigDirFile(std::string_view install_dir, std::string_view name, std::string& text) {
  std::string path = std::string(install_dir) + "/config/" + std::string(name);
  return ReadConfigText(path, text);
}

bool ConfigCursor::Next(ConfigLine& line) {
  while (pos_ < text_.size()) {
    size_t end = text_.find('\n', pos_);
    std::string_view raw =
        text_.substr(pos_, end == std::string_view::npos ? std::string_view::npos : end - pos_);
    pos_ = end == std::string_view::npos ? text_.size() : end + 1;
    // Trimming uses IsSpace, so CR, vertical tab and form feed go as well, while the key scan
    // below stops only at blank, tab or comma.
    while (!raw.empty() && IsSpace(raw.front())) {
      raw.remove_prefix(1);
    }
    while (!raw.empty() && IsSpace(raw.back())) {
      raw.remove_suffix(1);
    }
    if (raw.empty()) {
      continue;
    }
    size_t key_end = 0;
    while (key_end < raw.size() && !IsBlank(raw[key_end]) && raw[key_end] != ',') {
      ++key_end;
    }
    line.key = raw.substr(0, key_end);
    // Exactly one separator is skipped: "Port 80" gives "80" and "Port,  80" gives " 80". A bare
    // "Port" gives an empty value.
    line.value = key_end + 1 <= raw.size() ? raw.substr(key_end + 1) : std::string_view();
    if (line.value.size() > kMaxConfigValue) {
      LogMessage(kMsgValueLong, line.value);
      line.value = line.value.substr(0, kMaxConfigValue);
    }
    return true;
  }
  return false;
}

std::string_view NextWord(std::string_view& rest) {
  size_t start = 0;
  while (start < rest.size() && IsWordSeparator(rest[start])) {
    ++start;
  }
  size_t end = start;
  while (end < rest.size() && !IsWordSeparator(rest[end])) {
    ++end;
  }
  std::string_view word = rest.substr(start, end - start);
  // Only the word is consumed, so " a,b" gives "a" and leaves ",b" for the next call.
  rest.remove_prefix(end);
  return word;
}

std::string_view FirstWord(std::string_view value) { return NextWord(value); }

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) {
    text.remove_prefix(1);
  }
  return text;
}

int ParseNumber(std::string_view word) {
  size_t i = 0;
  while (i < word.size() && IsSpace(word[i])) {
    ++i;
  }
  bool negative = false;
  if (i < word.size() && (word[i] == '-' || word[i] == '+')) {
    negative = word[i] == '-';
    ++i;
  }
  long long value = 0;
  while (i < word.size() && word[i] >= '0' && word[i] <= '9') {
    // Once the value reaches 2^40, further digits are consumed but ignored. The value is already
    // far above INT_MAX, so Saturate yields INT_MAX, or INT_MIN when negative.
    if (value < (1LL << 40)) {
      value = value * 10 + (word[i] - '0');
    }
    ++i;
  }
  return Saturate(negative ? -value : value);
}

int ParseSize(const char* key, std::string_view word) {
  long long value = ParseNumber(word);
  if (!word.empty()) {
    char unit = word.back();
    // Only the last character is checked, so "4K" gives 4096. "0" or "-3K" gives -1.
    if (unit == 'K' || unit == 'k') {
      value *= 1024;
    } else if (unit == 'M' || unit == 'm') {
      value *= 1048576;
    }
  }
  if (value > 0) {
    return Saturate(value);
  }
  if (key != nullptr) {
    LogMessage(kMsgBadSize, key, word);
  }
  return -1;
}

void ExpandEnvironment(std::string& value) {
  size_t open = value.find('%');
  if (open == std::string::npos) {
    return;
  }
  size_t close = value.find('%', open + 1);
  if (close == std::string::npos) {
    return;
  }
  std::string name = value.substr(open + 1, close - open - 1);
  std::string replacement = GetEnvironmentValue(name);
  // Empty and unknown values are treated alike, so "a%X%b" becomes "a%X". Only the first pair is
  // ever replaced, and "%A%%B%" keeps its "%B%".
  if (replacement.empty()) {
    LogMessage(kMsgNoEnvironmentValue, name);
    value.resize(close);
    return;
  }
  value.replace(open, close - open + 1, replacement);
}

}  // namespace vellod
