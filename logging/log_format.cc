#include "logging/log_format.h"

#include <utility>

#include "base/message_log.h"
#include "base/text.h"

namespace vellod {
namespace {

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

// Format words are split at blanks and line feeds only; a tab stays inside its word.
bool IsFormatSeparator(char c) { return c == ' ' || c == '\n'; }

// The analysis label of a directive; "e" and "i" are labelled by their braced name instead.
std::string_view DirectiveLabel(char directive) {
  switch (directive) {
    case 'a':
      return "Client Ip";
    case 'h':
    case 'A':
      return "Server Ip";
    case 'b':
      return "Bytes Sent";
    case 'f':
    case 'r':
      return "Filename";
    case 'H':
      return "HTTP Ver";
    case 'l':
      return "Client Name";
    case 'm':
      return "Method";
    case 'o':
      return "Reply Header";
    case 'p':
      return "Server Port";
    case 'q':
      return "query_str";
    case 's':
      return "Out Status";
    case 't':
      return "Time String";
    case 'T':
      return "Command Time";
    case 'u':
      return "Remote User";
    case 'U':
      return "URL";
    case 'v':
      return "Server Name";
    default:
      return "Unknown";  // also "B" and "C", which the analysis cannot name
  }
}

// Reads one word that holds a "%" into `field`. Returns false for a "{" without its "}".
bool ParseFieldWord(std::string_view word, LogField& field) {
  size_t percent = word.find('%');
  field.prefix = std::string(word.substr(0, percent));
  std::string_view rest = word.substr(percent + 1);
  std::string_view braced;
  bool has_braces = !rest.empty() && rest.front() == '{';
  if (has_braces) {
    size_t close = rest.find('}');
    if (close == std::string_view::npos) {
      return false;
    }
    braced = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
  }
  // A word that ends right after "%" or "}" has no directive; it is reported as unknown.
  field.directive = rest.empty() ? '\0' : rest.front();
  field.suffix = rest.empty() ? std::string() : std::string(rest.substr(1));
  if (field.directive == 'e' || field.directive == 'i') {
    field.label = has_braces ? std::string(braced.substr(0, kMaxFieldLabel)) : std::string("-");
  } else {
    field.label = std::string(DirectiveLabel(field.directive));
  }
  return true;
}

}  // namespace

LogFieldList ParseLogFormat(std::string_view text, std::string* labels) {
  LogFieldList fields;
  std::string problems;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && IsFormatSeparator(text[pos])) {
      ++pos;
    }
    size_t end = pos;
    while (end < text.size() && !IsFormatSeparator(text[end])) {
      ++end;
    }
    std::string_view word = text.substr(pos, end - pos);
    pos = end;
    if (word.find('%') == std::string_view::npos) {
      continue;
    }
    LogField field;
    if (!ParseFieldWord(word, field)) {
      return {};
    }
    if (field.label == "Unknown") {
      problems += '\'';
      if (field.directive != '\0') {
        problems += field.directive;
      }
      problems += "' ";
    }
    fields.push_back(std::move(field));
  }
  if (!problems.empty()) {
    LogMessage(kMsgLogFormat, problems + " in log specs " + std::string(text));
  }
  if (labels != nullptr) {
    for (const LogField& field : fields) {
      *labels += field.label;
      *labels += ',';
    }
    return {};
  }
  return fields;
}

int AddLogFormat(std::string_view value, SharedList<LogFormat>& formats) {
  size_t start = 0;
  while (start < value.size() && IsBlankOrTab(value[start])) {
    ++start;
  }
  size_t end = start;
  while (end < value.size() && !IsBlankOrTab(value[end])) {
    ++end;
  }
  if (end == start) {
    LogMessage(kMsgLogFormat, value);
    return -1;
  }
  std::string name(value.substr(start, end - start));
  std::string_view rest = value.substr(end);
  while (!rest.empty() && IsBlankOrTab(rest.front())) {
    rest.remove_prefix(1);
  }
  if (rest.empty() || rest.front() != '"') {
    // Without a quoted text the format is only a name and writes no fields.
    LogFormat& format = formats.PushFront();
    format.text = name;
    format.name = std::move(name);
    format.fields = std::make_shared<const LogFieldList>();
    return 0;
  }
  rest.remove_prefix(1);
  std::string text;
  size_t i = 0;
  for (; i < rest.size() && rest[i] != '"'; ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size() && rest[i + 1] == '"') {
      ++i;  // the backslash goes, the quote stays in the text
    }
    text += rest[i];
  }
  if (i == rest.size()) {
    LogMessage(kMsgLogFormat, rest);
    LogMessage(kMsgQuoteMismatch, "Quote Mismatch");
    return -1;
  }
  LogFormat& format = formats.PushFront();
  format.name = std::move(name);
  format.fields = std::make_shared<const LogFieldList>(ParseLogFormat(text));
  format.text = std::move(text);
  return 0;
}

const LogFormat* FindLogFormat(const SharedList<LogFormat>& formats, std::string_view name) {
  for (const LogFormat& format : formats) {
    if (EqualsNoCase(format.name, name)) {
      return &format;
    }
  }
  return nullptr;
}

}  // namespace vellod
