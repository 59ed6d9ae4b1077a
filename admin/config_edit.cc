/*
 * Parses an edit list of "key=value" entries and applies it to a configuration text line by line.
 * FindEditEntry() locates an entry's span by reading lines with ReadTextLine() and matching words.
 * ApplyEdits() replaces, removes or appends that span, one entry at a time in list order. Each
 * entry is searched again in the text the earlier ones left.
 */
#include "admin/config_edit.h"

#include <array>

#include "base/text.h"
#include "response/error_replies.h"

namespace vellod {
namespace {

constexpr std::array<std::string_view, 9> kSectionKeys = {
    "module",     "alias",    "*servlet",   "virtualhost", "access_ctrl",
    "dir_access", "dir_ctrl", "user_group", "logformat"};
constexpr std::array<std::string_view, 4> kBlockKeys = {"virtualhost", "user_group", "module",
                                                        "dir_ctrl"};

// Commas count as separators here but not in FirstWordOf(), so "alias,docs" gives the two words
// "alias" and "docs".
bool IsWordSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ','; }

// The next word of `rest`, taken from its front.
std::string_view NextWord(std::string_view& rest) {
  // Leading separators are skipped; when no word is left the result is empty and `rest` ends up
  // empty.
  size_t begin = 0;
  while (begin < rest.size() && IsWordSeparator(rest[begin])) {
    ++begin;
  }
  size_t end = begin;
  while (end < rest.size() && !IsWordSeparator(rest[end])) {
    ++end;
  }
  std::string_view word = rest.substr(begin, end - begin);
  rest.remove_prefix(end);
  return word;
}

// The value up to its first white space.
std::string_view FirstWordOf(std::string_view value) {
  // For "pics /data/pics" this is "pics"; a value with no white space is returned whole, since
  // substr with npos takes the rest.
  size_t end = value.find_first_of(" \t\r\n");
  return value.substr(0, end);
}

void AppendEntryLine(std::string& out, const EditEntry& entry) {
  // An empty value still gives two blanks, as in "/virtualhost  \r\n".
  out.append(entry.key).append(" ").append(entry.value).append(" \r\n");
}

}  // namespace

std::vector<EditEntry> ParseEditList(std::string_view list) {
  std::vector<EditEntry> entries;
  while (!list.empty()) {
    // Only the first "=" splits, so "a=x=y" gives key "a" and value "x=y". A trailing kFieldEnd
    // leaves the list empty, which ends the loop without adding an empty entry.
    size_t end = list.find(kFieldEnd);
    std::string_view piece = list.substr(0, end);
    size_t equals = piece.find('=');
    if (equals == std::string_view::npos) {
      break;
    }
    entries.push_back(EditEntry{piece.substr(0, equals), piece.substr(equals + 1)});
    if (end == std::string_view::npos) {
      break;
    }
    list.remove_prefix(end + 1);
  }
  return entries;
}

bool HasLineBreak(std::span<const EditEntry> entries) {
  for (const EditEntry& entry : entries) {
    if (entry.key.find_first_of("\r\n") != std::string_view::npos ||
        entry.value.find_first_of("\r\n") != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool IsSectionKey(std::string_view key) {
  for (std::string_view section : kSectionKeys) {
    if (EqualsNoCase(key, section)) {
      return true;
    }
  }
  return false;
}

bool IsBlockKey(std::string_view key) {
  for (std::string_view block : kBlockKeys) {
    if (EqualsNoCase(key, block)) {
      return true;
    }
  }
  return false;
}

bool FindEditEntry(std::string_view text, std::string_view key, std::string_view value,
                   EditSpan& span) {
  const bool section = IsSectionKey(key);
  const bool skip_hosts = !EqualsNoCase(key, "virtualhost");
  const std::string_view name = FirstWordOf(value);
  std::string_view rest = text;
  std::string line;
  bool in_host = false;
  bool found = false;
  for (;;) {
    // The span's begin is taken before the read, so any lines ReadTextLine() consumes ahead of the
    // entry's own line become part of the span.
    size_t begin = text.size() - rest.size();
    if (ReadTextLine(line, rest) != 0) {
      break;
    }
    std::string_view words = line;
    std::string_view first = NextWord(words);
    if (found) {
      // Looking for the line that closes the entry's block.
      if (first.size() == key.size() + 1 && first[0] == '/' &&
          EqualsNoCase(first.substr(1), key)) {
        span.end = text.size() - rest.size();
        return true;
      }
      continue;
    }
    // Lines inside a virtual host block, its closing "/virtualhost" line included, are passed over
    // unless the key is "virtualhost" itself. The found branch comes first, so the closing line of
    // a matched block is still seen.
    if (skip_hosts) {
      if (in_host) {
        in_host = !EqualsNoCase(first, "/virtualhost");
        continue;
      }
      if (EqualsNoCase(first, "virtualhost")) {
        in_host = true;
        continue;
      }
    }
    // For a section key the second word must equal the value's first word, so "alias pics
    // /srv/pics" matches the value "pics /data/pics"; other keys match on the first word alone.
    if (!EqualsNoCase(first, key) || (section && !EqualsNoCase(NextWord(words), name))) {
      continue;
    }
    span.begin = begin;
    span.end = text.size() - rest.size();
    if (!IsBlockKey(key)) {
      return true;
    }
    // A block key reads on until its closing line, which then sets span.end.
    found = true;
  }
  if (found) {
    span.end = text.size();  // a block that never closes runs to the end
  }
  return found;
}

void ApplyEdits(std::string& text, std::span<const EditEntry> entries, bool insert) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const EditEntry& entry = entries[i];
    const bool block = IsBlockKey(entry.key);
    std::string lines;
    if (insert) {
      // A block's entry brings the lines of the whole block: this one and every later one.
      size_t last = block ? entries.size() : i + 1;
      for (size_t j = i; j < last; ++j) {
        AppendEntryLine(lines, entries[j]);
      }
    }
    EditSpan span;
    // Without `insert`, `lines` stays empty, so a found span is simply removed.
    if (FindEditEntry(text, entry.key, entry.value, span)) {
      text.replace(span.begin, span.end - span.begin, lines);
    } else if (insert) {
      text.append("\r\n").append(lines);
    }
    // Only an inserted block ends the list, since its lines already hold every later entry;
    // deleting a block goes on with the next entry.
    if (insert && block) {
      return;
    }
  }
}

}  // namespace vellod
