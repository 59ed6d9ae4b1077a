#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vellod {

// Ends each entry of an edit list, and each field of a row the administration pages read.
inline constexpr char kFieldEnd = '\x12';
// Ends each row (a shown configuration line, a statistics row).
inline constexpr char kRowEnd = '\x13';

// EditEntry
//
// One "key=value" entry of an edit list; both views point into the list.
struct EditEntry {
  std::string_view key;
  std::string_view value;
};

// ParseEditList()
//
// The entries of `list` (the edit parameter without its first character): "key=value" texts each
// ended by kFieldEnd. An entry without its kFieldEnd is the last one used; an entry without "="
// ends the list and is not used.
std::vector<EditEntry> ParseEditList(std::string_view list);

// HasLineBreak()
//
// Whether some key or value holds a CR or LF, which would add a configuration line of its own.
bool HasLineBreak(std::span<const EditEntry> entries);

// IsSectionKey() / IsBlockKey()
//
// Section keys ("module", "alias", "*servlet", "virtualhost", "access_ctrl", "dir_access",
// "dir_ctrl", "user_group", "logformat") name their entry by its first word as well; block keys
// ("virtualhost", "user_group", "module", "dir_ctrl") open blocks that end with a line whose first
// word is "/" and the key. Both compare without regard to case.
bool IsSectionKey(std::string_view key);
bool IsBlockKey(std::string_view key);

// EditSpan
//
// Where an entry stands in a configuration text: from `begin` (where the line reader began, so the
// comment and short lines right before the entry belong to it) to `end` (behind the line end of
// the entry's line or, for a block key, of the block's closing line; the end of the text when the
// block never closes).
struct EditSpan {
  size_t begin = 0;
  size_t end = 0;
};

// FindEditEntry()
//
// Looks for the entry `key`: for a section key the first line whose first word is the key and
// whose second word equals the first word of `value`; for any other key the first line whose
// first word is the key. Lines are read as ReadTextLine() reads them; words are separated by
// blanks, tabs, line feeds and commas and compared without regard to case. Unless the key is
// "virtualhost", lines of virtual host blocks are passed over. Returns false when there is none.
bool FindEditEntry(std::string_view text, std::string_view key, std::string_view value,
                   EditSpan& span);

// ApplyEdits()
//
// Applies `entries` in order to the configuration text `text`, each searched from the start of
// the text as it stands after the previous one. With `insert`, an entry found is replaced by the
// line "key value \r\n" and one not found is appended ("\r\n" before it); for a block key the lines
// of this entry and of every later entry of the list take the block's place together, which ends
// the list. Without `insert`, an entry found is removed and one not found changes nothing.
void ApplyEdits(std::string& text, std::span<const EditEntry> entries, bool insert);

}  // namespace vellod
