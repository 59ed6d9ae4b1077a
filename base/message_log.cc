/*
 * Holds the numbered message texts and turns a number plus its arguments into one log line.
 * LoadMessageCatalogueText splits the catalogue at commas and line breaks into alternating number
 * and text tokens. CatalogueText looks numbers up linearly, so the first of two equal numbers
 * wins. LogMessageArgs expands the text with ExpandMessage, prefixes the time stamp when the
 * number needs one, and cuts the line to kMaxMessageLine. It then hands the line to the observer
 * and to standard output or the log files. The catalogue, the observer and the log place are
 * globals that are set first and read without locks afterwards.
 */
#include "base/message_log.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/config_reader.h"
#include "base/http_date.h"
#include "base/text.h"
#include "platform/files.h"
#include "platform/system_error.h"

namespace vellod {
namespace {

struct CatalogueEntry {
  int number;
  std::string text;
};

// Built once by ServerInit before any other thread exists; read-only afterwards.
std::vector<CatalogueEntry> g_catalogue;

// Called for every message, and also for an unknown number, which it receives with an empty line.
// Null means no observer.
MessageObserver g_observer = nullptr;
void* g_observer_context = nullptr;

// Where lines go; set once by the process's start before any other thread exists.
std::string g_install_dir;
// When true, lines go only to standard output and the log files are never opened.
bool g_console = false;

std::string InstallPath(const char* name) { return g_install_dir + name; }

// A comma inside a text therefore ends it. A run of separators counts as one, so blank lines
// produce no tokens.
bool IsSeparator(char c) { return c == ',' || c == '\n'; }

void AppendNumber(std::string& out, int64_t value) {
  char digits[24];
  int n = std::snprintf(digits, sizeof digits, "%lld", static_cast<long long>(value));
  out.append(digits, static_cast<size_t>(n));
}

}  // namespace

int LoadMessageCatalogueText(std::string_view text) {
  g_catalogue.clear();
  size_t pos = 0;
  // Skips separators, then takes the next run of non-separators. It returns false when the text
  // ends before any token starts.
  auto next_token = [&](std::string_view& token) {
    while (pos < text.size() && IsSeparator(text[pos])) {
      ++pos;
    }
    if (pos >= text.size()) {
      return false;
    }
    size_t start = pos;
    while (pos < text.size() && !IsSeparator(text[pos])) {
      ++pos;
    }
    token = text.substr(start, pos - start);
    return true;
  };
  std::string_view number_token;
  std::string_view text_token;
  // Tokens pair up as number then text. A final number without a text is dropped, because the
  // second call fails.
  while (next_token(number_token) && next_token(text_token)) {
    // The number reads like atoi: leading blanks, an optional sign, then digits; the rest is
    // ignored, so a text cut at a comma gives a further entry numbered 0.
    size_t i = 0;
    while (i < number_token.size() && (number_token[i] == ' ' || number_token[i] == '\t')) {
      ++i;
    }
    bool negative = false;
    if (i < number_token.size() && (number_token[i] == '-' || number_token[i] == '+')) {
      negative = number_token[i] == '-';
      ++i;
    }
    int64_t number = 0;
    // Digits stop being read once the value reaches 100000000. The largest possible value is
    // 99999999*10+9 = 999999999, which fits the int cast below.
    while (i < number_token.size() && number_token[i] >= '0' && number_token[i] <= '9' &&
           number < 100000000) {
      number = number * 10 + (number_token[i] - '0');
      ++i;
    }
    g_catalogue.push_back({static_cast<int>(negative ? -number : number), std::string(text_token)});
  }
  return static_cast<int>(g_catalogue.size());
}

void SetMessageLogPlace(std::string_view install_dir, bool console) {
  g_install_dir = std::string(install_dir);
  g_console = console;
}

int LoadMessageCatalogue() {
  std::string text;
  // A missing catalogue also clears the old entries, so every message then takes the not-found
  // path. The log rotation is skipped.
  if (ReadConfigDirFile(g_install_dir, "qorerr.txt", text) != 0) {
    g_catalogue.clear();
    return 0;
  }
  int count = LoadMessageCatalogueText(text);
  // The lines that led up to a crash are kept for one more start: the previous log becomes
  // qorserver.log.1 (an empty one, as a console run leaves, does not replace the kept one).
  const std::string log = InstallPath("/admin/qorserver.log");
  FileStatus status;
  if (StatusOfPath(log.c_str(), status).ok() && status.is_regular && status.size > 0) {
    (void)std::rename(log.c_str(), (log + ".1").c_str());
  }
  (void)WriteWholeFile(log, "");
  return count;
}

const std::string* CatalogueText(int number) {
  for (const CatalogueEntry& entry : g_catalogue) {
    if (entry.number == number) {
      return &entry.text;
    }
  }
  return nullptr;
}

std::string ExpandMessage(std::string_view text, std::span<const MessageArg> args) {
  std::string out;
  out.reserve(text.size() + 64);
  size_t next_arg = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    if (i + 1 >= text.size()) {
      break;  // a lone "%" at the end is dropped
    }
    // The character after "%" is consumed whatever it is. "Percent %% and %x gone%" therefore
    // expands to "Percent  and  gone".
    char conversion = text[++i];
    if (conversion != 'c' && conversion != 'd' && conversion != 'u' && conversion != 's') {
      continue;  // both characters dropped, no argument taken
    }
    // Once the arguments run out, each further conversion expands to nothing. Surplus arguments
    // are never used.
    if (next_arg >= args.size()) {
      continue;
    }
    const MessageArg& arg = args[next_arg++];
    // An argument of the wrong kind is still consumed. It prints nothing for %c, %d and %u, while
    // %s prints a number in full 64-bit decimal.
    switch (conversion) {
      case 'c':
        if (!arg.is_text) {
          out.push_back(static_cast<char>(arg.number & 0xff));
        }
        break;
      case 'd':
        if (!arg.is_text) {
          // %d and %u keep only the low 32 bits: 0xFFFFFFF0 prints as -16 with %d and as
          // 4294967280 with %u.
          AppendNumber(out, static_cast<int32_t>(arg.number));
        }
        break;
      case 'u':
        if (!arg.is_text) {
          AppendNumber(out, static_cast<uint32_t>(arg.number));
        }
        break;
      case 's':
        if (arg.is_text) {
          out.append(arg.text);
        } else {
          AppendNumber(out, arg.number);
        }
        break;
    }
  }
  return out;
}

void LogMessageArgs(int number, std::span<const MessageArg> args) {
  const std::string* text = CatalogueText(number);
  if (text == nullptr) {
    std::printf("Error No %d  not found \n", number);
    std::fflush(stdout);
    if (g_observer != nullptr) {
      g_observer(number, {}, g_observer_context);
    }
    return;
  }
  std::string line;
  if (number < 1200) {
    line.append(TextOf(TheClock().Current().log_stamp));
  }
  line.append(ExpandMessage(*text, args));
  // One byte is left for the break, so a 10000-byte text gives 4198 bytes plus the break, exactly
  // kMaxMessageLine.
  if (line.size() > kMaxMessageLine - 1) {
    line.resize(kMaxMessageLine - 1);
  }
  line.push_back('\n');
  // The observer sees the line before any output, in console mode too.
  if (g_observer != nullptr) {
    g_observer(number, line, g_observer_context);
  }
  if (g_console) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  if (g_install_dir.empty()) {
    return;
  }
  (void)AppendToFile(InstallPath("/admin/qorserver.log"), line, true);
  if (number < 1100 || number > 1500) {
    (void)AppendToFile(InstallPath("/admin/qorserver.his"), line, true);
  }
}

void LogSystemError(int error, std::span<char> destination) {
  std::string text = SystemErrorText(error);
  if (text.empty()) {
    return;
  }
  if (!destination.empty()) {
    // strnlen bounds the scan, so a buffer without a terminator is left unchanged. room keeps one
    // byte for the terminator: 8 bytes holding "ab" take 5 more, giving "abNo su".
    size_t used = strnlen(destination.data(), destination.size());
    if (used < destination.size()) {
      size_t room = destination.size() - used - 1;
      size_t n = text.size() < room ? text.size() : room;
      std::memcpy(destination.data() + used, text.data(), n);
      destination[used + n] = '\0';
    }
  }
  // Logged even when the destination was empty or full.
  LogMessage(kMsgSystemError, text);
}

void SetMessageObserver(MessageObserver observer, void* context) {
  g_observer = observer;
  g_observer_context = context;
}

}  // namespace vellod
