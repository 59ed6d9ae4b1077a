#pragma once

#include <string>
#include <string_view>

namespace vellod {

// The value part of a configuration line holds at most this many characters; a longer value is
// reported (message 1334) and cut to this length.
inline constexpr size_t kMaxConfigValue = 4090;

// ReadConfigText()
//
// Reads the file at `path` into `text` (up to its first zero byte) and prepares it: comments
// removed (StripComments), then every line whose first non-blank character is "#" removed with its
// line feed. `line_count`, when given, receives the number of line feeds plus one. Returns 0, or -1
// when the file cannot be read: then it prints "Cannot find %s file specified in configuration \n"
// on standard output and writes the system error text (message 1112).
int ReadConfigText(const std::string& path, std::string& text, int* line_count = nullptr);

// ReadConfigDirFile()
//
// ReadConfigText() of install_dir + "/config/" + name.
int ReadConfigDirFile(std::string_view install_dir, std::string_view name, std::string& text);

// StripComments()
//
// Removes, over the whole text, block comments ("/*" to the next "*/", searched from the "/*"
// itself), then line comments ("//" up to its line feed), then turns CR LF into LF. An unterminated
// comment writes message 1321 with `path` and leaves the text as it stands at that point, skipping
// the remaining passes. Returns 0, or -1 after message 1321.
int StripComments(std::string& text, std::string_view path);

// ConfigLine
//
// One line of a prepared configuration text: the key (the first run without blank, tab or comma)
// and the value (after the key and one separating character, trailing white space removed). Both
// view the text given to ConfigCursor and stay valid as long as it does.
struct ConfigLine {
  std::string_view key;
  std::string_view value;
};

// ConfigCursor
//
// Walks the lines of a prepared text, skipping blank lines (NextConfigLine).
class ConfigCursor {
 public:
  explicit ConfigCursor(std::string_view text) : text_(text) {}

  // Next()
  //
  // Fills `line` with the next non-blank line and returns true, or returns false at the end of the
  // text. A value longer than kMaxConfigValue writes message 1334 with the value and is cut.
  bool Next(ConfigLine& line);

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// IsWordSeparator()
//
// Words of values are separated by blanks, tabs, commas and line feeds.
constexpr bool IsWordSeparator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\n'; }

// NextWord()
//
// Takes the next word from `rest` (separators skipped) and advances `rest` past it; returns an
// empty view when no word is left.
std::string_view NextWord(std::string_view& rest);

// FirstWord()
//
// The first word of `value`, or an empty view.
std::string_view FirstWord(std::string_view value);

// SkipBlanks()
//
// `text` without its leading blanks and tabs.
std::string_view SkipBlanks(std::string_view text);

// ParseNumber()
//
// The decimal integer at the start of `word` (leading blanks and one sign allowed, anything after
// the digits ignored, 0 when there are no digits), saturated to the range of int.
int ParseNumber(std::string_view word);

// ParseSize()
//
// ParseNumber() of `word`, times 1024 when its last character is "K" or "k" and times 1048576
// when it is "M" or "m" (saturated). Returns the result when it is above 0; otherwise, when `key`
// is not null, writes message 1326 with the key and the word, and returns -1.
int ParseSize(const char* key, std::string_view word);

// ExpandEnvironment()
//
// Replaces the first "%NAME%" of `value` by the environment value of NAME. Without a second "%"
// nothing changes. An empty or unknown value writes message 1101 with the name, and the value then
// ends before the second "%".
void ExpandEnvironment(std::string& value);

}  // namespace vellod
