/*
 * Looks up an environment value, first in the process environment and then in a KEY=VALUE file
 * read line by line. Both paths cut the result to kMaxEnvironmentValue characters. A name not
 * found in either place, or a file that cannot be read, gives an empty text.
 */
#include "base/environment.h"

#include <cstdlib>

#include "platform/files.h"

namespace vellod {
namespace {

// Cuts to kMaxEnvironmentValue characters, so a 1000-character value keeps 259.
std::string Bounded(std::string_view value) {
  return std::string(value.substr(0, kMaxEnvironmentValue));
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
    text.remove_prefix(1);
  }
  // A trailing CR is trimmed too, so files with CR LF line ends match like LF files.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::string GetEnvironmentValueFrom(std::string_view name, const std::string& fallback_file) {
  // Empty names and names holding '=' or NUL can name no variable, so they are refused before
  // getenv or the file is consulted.
  if (name.empty() || name.find('=') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return {};
  }
  std::string key(name);
  if (const char* value = std::getenv(key.c_str()); value != nullptr) {
    return Bounded(value);
  }
  std::string text;
  if (!ReadWholeFile(fallback_file, text).ok()) {
    return {};
  }
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = rest.find('\n');
    std::string_view line = Trim(rest.substr(0, end));
    // A last line without a newline is still read: npos ends the loop after it.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.starts_with("export ")) {
      // Drops the 7-character "export " prefix that shell-style files put before a name.
      line = Trim(line.substr(7));
    }
    size_t equals = line.find('=');
    // Comments, lines without '=' and other names are skipped. Names compare exactly, with case,
    // and the first matching line wins.
    if (line.empty() || line[0] == '#' || equals == std::string_view::npos ||
        Trim(line.substr(0, equals)) != name) {
      continue;
    }
    std::string_view value = Trim(line.substr(equals + 1));
    // Quotes come off only when both ends carry the same quote character: "\"two words\"" gives
    // two words, while a value with one quote keeps it.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return Bounded(value);
  }
  return {};
}

std::string GetEnvironmentValue(std::string_view name) {
  return GetEnvironmentValueFrom(name, "/etc/environment");
}

}  // namespace vellod
