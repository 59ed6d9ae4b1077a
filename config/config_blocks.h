#pragma once

#include <string_view>

#include "base/config_reader.h"
#include "config/server_config.h"

namespace vellod {

// Storage blocks of the alias tables: the main record's hold 10 entries, a virtual host's 5.
inline constexpr int kMainAliasChunk = 10;
inline constexpr int kHostAliasChunk = 5;

// The server-wide module and extension tables grow by this many entries.
inline constexpr int kModuleTableChunk = 10;

// ReadDirControlBlock()
//
// Reads the lines of a "dir_ctrl" block from `cursor` up to its "/dir_ctrl" (or the end of the
// text) and puts the control at the head of `target.dir_controls`. `name` is the control's name,
// cut to kMaxBlockName characters with message 1327. Message 1329 when an address repeats in its
// allow and deny lists (the control is kept). A line the block cannot take (unknown key, no word)
// writes message 1303 and discards the control; the cursor then stands after that line, so the
// rest of the block is read as top-level lines.
void ReadDirControlBlock(std::string_view name, ConfigCursor& cursor, HostConfig& target);

// ReadUserGroupBlock()
//
// Reads a "user_group" block up to "/user_group": every line is a member (key the user, value the
// password), each put at the head of the group's members; the group goes to the head of
// `target.user_groups`. An empty name or one longer than kMaxBlockName writes message 1327 (the
// name is cut). No line is refused.
void ReadUserGroupBlock(std::string_view name, ConfigCursor& cursor, HostConfig& target);

// ReadModuleBlock()
//
// Reads a "module" block up to "/module" and enters the module into the server-wide tables of
// `main` (created on first use): its name and alias words into `module_table`, its extension into
// `extension_table`; `main.modules` owns it. Messages: 1327 (name cut), 1336 (unknown key or empty
// argument: the module is discarded and the rest of the block is read as top-level lines), 1338
// (the name is already a module: the module is discarded).
void ReadModuleBlock(std::string_view name, ConfigCursor& cursor, ServerConfig& main);

// AddDirAccess()
//
// A "dir_access" line: path and control name; puts a DirAccess at the head of
// `target.dir_access` when `target` already has a control of that name (case-insensitive), else
// writes message 1304 with the name (empty when missing).
void AddDirAccess(std::string_view value, HostConfig& target);

// AddRedirect()
//
// A "redirect" line: pattern and target, put at the head of `target.redirect`; message 1305 when
// either is missing.
void AddRedirect(std::string_view value, HostConfig& target);

// AddAlias()
//
// An "alias" or "script_alias" line: prefix and target into `target.alias_table`, created on first
// use with storage blocks of `chunk` entries. A prefix already present keeps its first target,
// silently. Message 1311 when either word is missing.
void AddAlias(std::string_view value, HostConfig& target, int chunk);

}  // namespace vellod
