#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/message_numbers.h"

namespace vellod {

// A message line holds at most this many bytes, time stamp and line break included; longer lines
// are cut.
inline constexpr size_t kMaxMessageLine = 4199;

// MessageArg
//
// One argument of a numbered message: an integer (for %c, %d, %u) or a text (for %s).
struct MessageArg {
  bool is_text = false;
  int64_t number = 0;
  std::string_view text;

  template <typename T>
  requires std::is_integral_v<T> || std::is_enum_v<T> MessageArg(T value)
      : number(static_cast<int64_t>(value)) {}
  MessageArg(std::string_view value) : is_text(true), text(value) {}
  MessageArg(const char* value) : is_text(true), text(value != nullptr ? value : "") {}
  MessageArg(const std::string& value) : is_text(true), text(value) {}
  MessageArg(char* value) : MessageArg(static_cast<const char*>(value)) {}
};

// SetMessageLogPlace()
//
// Where message lines go from now on: standard output when `console`, else the server log
// install_dir + "/admin/qorserver.log" (and its history file); without an installation directory
// (the default) lines only reach the observer. Called by the process's start before other threads
// run.
void SetMessageLogPlace(std::string_view install_dir, bool console);

// LoadMessageCatalogue()
//
// Reads the installation's + "/config/qorerr.txt" with the configuration text reader, keeps its
// entries for the life of the process (a later load replaces them) and empties the server log
// "/admin/qorserver.log", whose previous lines, when it had any, become "/admin/qorserver.log.1"
// (one generation: an older .1 is replaced). Returns the number of entries, 0 when the file is
// missing or empty (then the log is left as it is).
int LoadMessageCatalogue();

// LoadMessageCatalogueText()
//
// The catalogue of an already prepared text (comments removed); returns the number of entries.
// LoadMessageCatalogue() uses it; tests call it directly.
int LoadMessageCatalogueText(std::string_view text);

// CatalogueText()
//
// The text the catalogue holds for `number` (the first entry with that number), or nullptr.
const std::string* CatalogueText(int number);

// ExpandMessage()
//
// The catalogue's expansion of `text` with `args`: %c one character, %d a signed and %u an
// unsigned 32-bit value, %s a text; "%" with any other character drops both and takes no argument;
// a lone "%" at the end is dropped. A missing argument expands to nothing.
std::string ExpandMessage(std::string_view text, std::span<const MessageArg> args);

// LogMessageArgs()
//
// Writes message `number`: numbers below 1200 get the cached log time stamp; the line goes to
// standard output in console mode, else to the server log, and numbers below 1100 or above 1500
// also to the history file "/admin/qorserver.his". An unknown number prints
// "Error No %d  not found \n" on standard output and writes nothing else. Never fails.
void LogMessageArgs(int number, std::span<const MessageArg> args);

// LogMessage()
//
// LogMessageArgs() with each argument checked at compile time to be an integer or a text.
template <typename... Args>
void LogMessage(int number, const Args&... args) {
  if constexpr (sizeof...(Args) == 0) {
    LogMessageArgs(number, {});
  } else {
    const MessageArg list[] = {MessageArg(args)...};
    LogMessageArgs(number, list);
  }
}

// LogSystemError()
//
// Writes message 1112 with the platform's text for `error` (an errno value) and, when
// `destination` is not empty, appends the text there (zero-terminated, cut to fit). When the
// platform has no text for the code, nothing happens.
void LogSystemError(int error, std::span<char> destination = {});

// MessageObserver
//
// Receives every message that LogMessage writes (its number and expanded line, empty when the
// number is unknown), in addition to the usual output. For tests and --check-config; set before
// the threads that write messages start.
using MessageObserver = void (*)(int number, std::string_view line, void* context);
void SetMessageObserver(MessageObserver observer, void* context);

}  // namespace vellod
