#include "admin/script_text.h"

namespace vellod {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

void AppendUnicodeEscape(std::string& out, unsigned code) {
  char escape[6] = {'\\', 'u', kHexDigits[(code >> 12) & 15], kHexDigits[(code >> 8) & 15],
                    kHexDigits[(code >> 4) & 15], kHexDigits[code & 15]};
  out.append(escape, sizeof escape);
}

bool NeedsEscape(unsigned char c) {
  return c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '\\' || c == '<' || c == '>' ||
         c == '&';
}

}  // namespace

void AppendScriptText(std::string& out, std::string_view text) {
  size_t run = 0;  // start of the bytes still to copy as they are
  for (size_t i = 0; i < text.size(); ++i) {
    // The separator test requires i + 2 < size, so a cut "E2 80" at the end is copied as is.
    // Masking the low bit lets both A8 and A9 match.
    auto c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 end a line for older script engines: E2 80 A8 and E2 80 A9 in UTF-8.
    bool separator = c == 0xe2 && i + 2 < text.size() &&
                     static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                     (static_cast<unsigned char>(text[i + 2]) & 0xfe) == 0xa8;
    if (!separator && !NeedsEscape(c)) {
      continue;
    }
    // The plain bytes gathered since `run` go out before the escape, which keeps the input order.
    out.append(text.data() + run, i - run);
    if (separator) {
      // The low bit of the third byte picks the code point: A8 gives 0x2028 and A9 gives 0x2029.
      AppendUnicodeEscape(out, 0x2028u + (static_cast<unsigned char>(text[i + 2]) & 1u));
      i += 2;
    } else {
      AppendUnicodeEscape(out, c);
    }
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string ScriptText(std::string_view text) {
  std::string out;
  AppendScriptText(out, text);
  return out;
}

bool IsSitePageName(std::string_view name) {
  // This is checked before the loop, because every character of "//evil.test/x" is allowed on its
  // own.
  if (name.size() >= 2 && name[0] == '/' && name[1] == '/') {
    return false;
  }
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 c == '/' || c == '.' || c == '_' || c == '-';
    if (!plain) {
      return false;
    }
  }
  return true;
}

}  // namespace vellod
