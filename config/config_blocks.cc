/*
 * Reads the configuration's nested blocks (dir_ctrl, user_group, module) and the one-line
 * dir_access, redirect and alias settings into a host record or the server-wide record. Each block
 * reader pulls lines from the cursor until its closing key or the end of the text and hands each
 * line to a per-block apply function. A refused line drops the block and leaves the cursor just
 * past that line. Module entries are owned by `main.modules`, and the name and extension tables
 * hold pointers to them; alias entries are owned by the alias table itself.
 */
#include "config/config_blocks.h"

#include <memory>
#include <string>
#include <utility>

#include "config/config_records.h"
#include "base/message_log.h"
#include "base/text.h"

namespace vellod {
namespace {

// The words of a block line whose first word was expanded on its own: the words of that expanded
// word, then the words of the rest of the value as written.
class LineWords {
 public:
  // Both views must outlive the object: in the callers `first` is a local std::string holding the
  // expanded word, and `rest` views the line's value.
  LineWords(std::string_view first, std::string_view rest) : first_(first), rest_(rest) {}

  // NextWord advances the view it is given, so `first_` is drained before `rest_` is touched, and
  // an empty result means both are used up.
  std::string_view Next() {
    std::string_view word = NextWord(first_);
    return word.empty() ? NextWord(rest_) : word;
  }

 private:
  std::string_view first_;
  std::string_view rest_;
};

bool StartsWithChar(std::string_view word, char c) { return !word.empty() && word.front() == c; }

// Address words of a control line: a word that yields no address ends the line's list.
void AddControlAddresses(LineWords words, SharedList<AddressRule>& list) {
  for (std::string_view word = words.Next(); !word.empty(); word = words.Next()) {
    AddressRule rule;
    if (!ParseAddress(word, rule)) {
      // The line is still accepted, since ApplyControlLine returns true whatever happens here, and
      // the rules already added stay in the list.
      return;
    }
    list.PushFront(rule);
  }
}

// Words naming no method are skipped, and case is ignored: "get, PUT bogus Delete" gives
// kMethodGet | kMethodPut | kMethodDelete. The caller assigns the result, so a later exclude line
// replaces an earlier one.
uint32_t ExcludeMask(LineWords words) {
  static constexpr struct {
    std::string_view word;
    uint32_t bit;
  } kMethods[] = {{"get", kMethodGet},
                  {"post", kMethodPost},
                  {"put", kMethodPut},
                  {"head", kMethodHead},
                  {"delete", kMethodDelete}};
  uint32_t mask = 0;
  for (std::string_view word = words.Next(); !word.empty(); word = words.Next()) {
    for (const auto& method : kMethods) {
      if (EqualsNoCase(word, method.word)) {
        mask |= method.bit;
      }
    }
  }
  return mask;
}

// One line of a "dir_ctrl" block; false when the block cannot take it.
bool ApplyControlLine(DirControl& control, const ConfigLine& line) {
  std::string_view rest = line.value;
  // Only this first word goes through ExpandEnvironment; the words left in `rest` are taken as
  // written. An empty first word refuses the line.
  std::string first(NextWord(rest));
  if (first.empty()) {
    return false;
  }
  ExpandEnvironment(first);
  LineWords words(first, rest);
  std::string_view key = line.key;
  if (EqualsNoCase(key, "allow")) {
    AddControlAddresses(words, control.allow);
  } else if (EqualsNoCase(key, "deny")) {
    AddControlAddresses(words, control.deny);
  } else if (EqualsNoCase(key, "header")) {
    control.header = first;
  } else if (EqualsNoCase(key, "footer")) {
    control.footer = first;
  } else if (EqualsNoCase(key, "module")) {
    control.module = first;
  } else if (EqualsNoCase(key, "group")) {
    for (std::string_view word = words.Next(); !word.empty(); word = words.Next()) {
      control.groups.PushFront(word);
    }
  } else if (EqualsNoCase(key, "exclude")) {
    control.exclude = ExcludeMask(words);
  } else if (EqualsNoCase(key, "dir_index")) {
    // These text matches are case-sensitive, and otherwise only the first character is checked:
    // "no" or "0x" give 255, "yes" or "1" give 1, and any other word leaves the field unchanged.
    if (first == "no" || StartsWithChar(first, '0')) {
      control.dir_index = 255;
    } else if (first == "yes" || StartsWithChar(first, '1')) {
      control.dir_index = 1;
    }
  } else if (EqualsNoCase(key, "logging")) {
    if (first == "no" || StartsWithChar(first, '0')) {
      control.logging = 255;
    }
  } else {
    return false;
  }
  return true;
}

// The kind of a module from the words of its "exec" path; 0 when none of them occurs.
char ModuleKind(std::string_view exec) {
  // Checked in this order, so the first hit wins: "cgi_bin/isapi.so" gives 'i'. The search is
  // case-sensitive.
  if (exec.find("isapi") != std::string_view::npos) {
    return 'i';
  }
  if (exec.find("cgi_bin") != std::string_view::npos) {
    return 'c';
  }
  if (exec.find("servext") != std::string_view::npos) {
    return 's';
  }
  if (exec.find("wdbs") != std::string_view::npos) {
    return 'd';
  }
  return 0;
}

// One line of a "module" block; false when the block cannot take it (message 1336 written).
bool ApplyModuleLine(ModuleEntry& entry, const ConfigLine& line) {
  std::string_view key = line.key;
  // alias and initpara take the whole value with its commas and spaces, so "a1, a2" is stored as
  // written. Every other key takes only its first word and leaves the rest in `rest` for group.
  bool whole = EqualsNoCase(key, "alias") || EqualsNoCase(key, "initpara");
  std::string_view rest = line.value;
  std::string argument(whole ? line.value : NextWord(rest));
  if (argument.empty()) {
    LogMessage(kMsgModuleLine, TextOf(entry.name), key);
    return false;
  }
  ExpandEnvironment(argument);
  if (EqualsNoCase(key, "alias")) {
    entry.alias = std::move(argument);
  } else if (EqualsNoCase(key, "ext")) {
    entry.ext = std::move(argument);
  } else if (EqualsNoCase(key, "exec")) {
    // The kind changes only when the path names one, so a later exec without a kind word keeps the
    // earlier kind.
    if (char kind = ModuleKind(argument); kind != 0) {
      entry.kind = kind;
    }
    entry.exec = std::move(argument);
  } else if (EqualsNoCase(key, "dirpath")) {
    entry.dirpath = std::move(argument);
  } else if (EqualsNoCase(key, "trace")) {
    // Only the first character counts: "trace 7" gives 7, "trace 12" gives 1, and a non-digit
    // leaves the level unchanged.
    if (argument.front() >= '0' && argument.front() <= '9') {
      entry.trace_level = static_cast<uint8_t>(argument.front() - '0');
    }
  } else if (EqualsNoCase(key, "group")) {
    LineWords words(argument, rest);
    for (std::string_view word = words.Next(); !word.empty(); word = words.Next()) {
      entry.groups.PushFront(word);
    }
  } else if (!EqualsNoCase(key, "initpara") && !EqualsNoCase(key, "logging")) {
    LogMessage(kMsgModuleLine, TextOf(entry.name), key);
    return false;
  }
  return true;
}

void RegisterModule(std::unique_ptr<ModuleEntry> owned, ServerConfig& main) {
  ModuleEntry& entry = *owned;
  if (!main.module_table) {
    main.module_table = std::make_shared<NameTable<ModuleEntry>>(kModuleTableChunk);
  }
  if (!entry.ext.empty() && !main.extension_table) {
    main.extension_table = std::make_shared<NameTable<ModuleEntry>>(kModuleTableChunk);
  }
  // The name goes in before ownership is taken. On a duplicate, `owned` frees the entry on return,
  // while the tables created above remain.
  if (!main.module_table->Insert(TextOf(entry.name), &entry)) {
    LogMessage(kMsgModuleRepeated, TextOf(entry.name));
    return;
  }
  main.modules.push_back(std::move(owned));
  std::string_view aliases = entry.alias;
  for (std::string_view word = NextWord(aliases); !word.empty(); word = NextWord(aliases)) {
    (void)main.module_table->Insert(word, &entry);  // a name already taken stays with its module
  }
  if (!entry.ext.empty()) {
    (void)main.extension_table->Insert(entry.ext, &entry);
  }
}

}  // namespace

void ReadDirControlBlock(std::string_view name, ConfigCursor& cursor, HostConfig& target) {
  DirControl control;
  if (!CopyText(control.name, name)) {
    LogMessage(kMsgBlockName, "dir_ctrl", name);
  }
  ConfigLine line;
  // Running out of lines ends the loop just as the closing key does, so a block left open at the
  // end of the text is still stored.
  while (cursor.Next(line)) {
    if (EqualsNoCase(line.key, "/dir_ctrl")) {
      break;
    }
    if (!ApplyControlLine(control, line)) {
      LogMessage(kMsgDirCtrlLine, TextOf(control.name));
      // Returning here discards the control. The caller then reads the lines after the refused
      // one, the closing key included, as top-level lines.
      return;
    }
  }
  if (HasRepeatedAddress(control.allow, control.deny)) {
    LogMessage(kMsgControlRepeated, TextOf(control.name));
  }
  target.dir_controls.PushFront(std::move(control));
}

void ReadUserGroupBlock(std::string_view name, ConfigCursor& cursor, HostConfig& target) {
  UserGroup group;
  if (!CopyText(group.name, name) || name.empty()) {
    LogMessage(kMsgBlockName, "user_group", name);
  }
  ConfigLine line;
  while (cursor.Next(line)) {
    if (EqualsNoCase(line.key, "/user_group")) {
      break;
    }
    // Every line becomes a member whatever its key, so a line starting with a configuration word
    // such as allow is taken as a user.
    group.members.PushFront(GroupMember{std::string(line.key), std::string(line.value)});
  }
  target.user_groups.PushFront(std::move(group));
}

void ReadModuleBlock(std::string_view name, ConfigCursor& cursor, ServerConfig& main) {
  auto entry = std::make_unique<ModuleEntry>();
  if (!CopyText(entry->name, name)) {
    LogMessage(kMsgBlockName, "module", name);
  }
  ConfigLine line;
  while (cursor.Next(line)) {
    if (EqualsNoCase(line.key, "/module")) {
      break;
    }
    if (!ApplyModuleLine(*entry, line)) {
      return;
    }
  }
  RegisterModule(std::move(entry), main);
}

void AddDirAccess(std::string_view value, HostConfig& target) {
  std::string_view path = NextWord(value);
  std::string_view name = NextWord(value);
  DirControl* control = nullptr;
  // Only controls already in this target are searched, ignoring case, so a dir_access line must
  // come after its dir_ctrl block.
  if (!path.empty() && !name.empty()) {
    for (DirControl& candidate : target.dir_controls) {
      if (EqualsNoCase(TextOf(candidate.name), name)) {
        control = &candidate;
        break;
      }
    }
  }
  if (control == nullptr) {
    LogMessage(kMsgDirAccess, name);
    return;
  }
  DirAccess& access = target.dir_access.PushFront();
  // `path` is non-empty here because a control was found. A path without a leading slash gains
  // one: "private" becomes "/private".
  access.path = path.front() == '/' ? std::string(path) : "/" + std::string(path);
  access.control = control;
}

void AddRedirect(std::string_view value, HostConfig& target) {
  std::string_view pattern = NextWord(value);
  std::string_view destination = NextWord(value);
  if (pattern.empty() || destination.empty()) {
    LogMessage(kMsgRedirect);
    return;
  }
  target.redirect.PushFront(Redirect{std::string(pattern), std::string(destination)});
}

void AddAlias(std::string_view value, HostConfig& target, int chunk) {
  std::string_view prefix = NextWord(value);
  std::string_view destination = NextWord(value);
  if (prefix.empty() || destination.empty()) {
    LogMessage(kMsgAlias);
    return;
  }
  if (!target.alias_table) {
    target.alias_table = std::make_shared<NameTable<AliasEntry>>(chunk);
  }
  auto entry =
      std::make_unique<AliasEntry>(AliasEntry{std::string(prefix), std::string(destination)});
  // The table takes ownership only when the prefix was new; for a repeated prefix `entry` is freed
  // at return, and the first target stays.
  if (target.alias_table->Insert(prefix, entry.get())) {
    target.alias_table->Adopt(std::move(entry));
  }
}

}  // namespace vellod
