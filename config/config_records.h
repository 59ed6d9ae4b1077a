#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/shared_list.h"

namespace vellod {

// Block names (controls, user groups, modules) hold at most this many characters.
inline constexpr size_t kMaxBlockName = 29;

// Bits of DirControl::exclude, the same as the request's method bits.
inline constexpr uint32_t kMethodGet = 1;
inline constexpr uint32_t kMethodPost = 2;
inline constexpr uint32_t kMethodHead = 4;
inline constexpr uint32_t kMethodDelete = 8;
inline constexpr uint32_t kMethodPut = 16;
inline constexpr uint32_t kMethodTrace = 32;

// AddressRule
//
// One IPv4 address of an "allow" or "deny" list, first octet first. An octet 255 matches any
// octet of a client address.
struct AddressRule {
  uint8_t address[4] = {};
};

// DirControl
//
// One "dir_ctrl" block: who may reach the directories that name it and how they are shown.
struct DirControl {
  char name[kMaxBlockName + 1] = {};
  SharedList<std::string> groups;
  SharedList<AddressRule> allow;
  SharedList<AddressRule> deny;
  // The header and footer file names as written; the access checks replace each by the file's text
  // on first use (its length stays 0 until then).
  // Guards the four fields below once requests run; held by pointer so a control can be moved.
  std::unique_ptr<std::mutex> text_lock = std::make_unique<std::mutex>();
  int header_length = 0;    // guarded by text_lock
  std::string header;       // guarded by text_lock
  int footer_length = 0;    // guarded by text_lock
  std::string footer;       // guarded by text_lock
  uint32_t exclude = 0;     // kMethod* bits of refused methods
  std::string module;
  uint8_t dir_index = 0;    // 0 not set, 1 on, 255 off
  uint8_t logging = 0;      // 255 when logging is off for the directory
};

// DirAccess
//
// One "dir_access" line: a path (always starting with "/") and the control that guards it. The
// control belongs to the same configuration.
struct DirAccess {
  std::string path;
  DirControl* control = nullptr;
};

struct GroupMember {
  std::string user;
  std::string password;  // clear text, or a crypt(3) hash ("$y$", "$6$", "$5$")
};

// UserGroup
//
// One "user_group" block; members hold the most recently read first.
struct UserGroup {
  char name[kMaxBlockName + 1] = {};
  SharedList<GroupMember> members;
};

// Redirect
//
// One "redirect" line.
struct Redirect {
  std::string pattern;
  std::string target;
};

// AliasEntry
//
// One "alias" or "script_alias" line, held in a record's alias table under its prefix.
struct AliasEntry {
  std::string prefix;
  std::string target;
};

// ModuleEntry
//
// One "module" block. The module table finds it by name and alias words, the extension table by
// `ext`.
struct ModuleEntry {
  char name[kMaxBlockName + 1] = {};
  std::string alias;    // the further names, words separated as in values
  std::string ext;      // one file extension, or empty
  SharedList<std::string> groups;
  std::string exec;     // the library path or kind word
  std::string dirpath;  // the module's root directory, or empty
  char kind = 0;        // 'i' ISAPI, 'c', 's' or 'd' service and servlet modules, or 0
  uint8_t trace_level = 0;
  // Filled when the module's library is first loaded; empty after loading the configuration.
  void* library = nullptr;
  void* entry_point = nullptr;
};

// ParseAddress()
//
// The rule for one word: a word starting with a letter is a host name (LookupHostAddress, which
// writes message 1317 when it fails: then false); any other word is a dotted address, and a word
// that is not one gives 255.255.255.255, which matches every client. Returns false when the word
// yields no rule.
bool ParseAddress(std::string_view word, AddressRule& rule);

// ParseAddressList()
//
// ParseAddress() of every word of `value` in order, each rule put at the head of `list` (so the
// list ends up in the reverse order of the words); words that yield none are skipped.
void ParseAddressList(std::string_view value, SharedList<AddressRule>& list);

// HasRepeatedAddress()
//
// Whether some address (all four octets) occurs twice in `allow` followed by `deny`.
bool HasRepeatedAddress(const SharedList<AddressRule>& allow, const SharedList<AddressRule>& deny);

// CheckGroupNames()
//
// Whether every group the control names exists in `groups` (case-insensitive); the first missing
// name writes message 1332 and gives false. The control stays usable either way.
bool CheckGroupNames(const DirControl& control, const SharedList<UserGroup>& groups);

}  // namespace vellod
