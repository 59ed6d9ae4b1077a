#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/shared_list.h"
#include "config/config_records.h"
#include "config/dir_access_index.h"
#include "config/host_index.h"
#include "config/name_table.h"
#include "config/redirect_index.h"
#include "config/user_group_index.h"

namespace vellod {

struct LogFormat;
struct LogFile;

// Text limits of the record's fixed fields.
inline constexpr size_t kMaxDocRoot = 99;
// Connections one client address may hold at once unless "conn_per_client" says otherwise: a
// browser opens six, a network behind one address many more, and one client alone cannot fill a
// handler (1023).
inline constexpr int kDefaultConnPerClient = 256;
inline constexpr size_t kMaxDefaultType = 29;
inline constexpr size_t kMaxServerName = 512;
inline constexpr size_t kMaxServerAddress = 19;
inline constexpr size_t kMaxDefaultFileValue = 510;

// ServerName
//
// A host's name and dotted address. A virtual host without its own "servername" shares the main
// record's, so the address that start-up fills in later reaches it too.
struct ServerName {
  std::string servername;  // at most kMaxServerName characters
  char server_address[kMaxServerAddress + 1] = {};
};

// HostConfig
//
// What one host serves and how: the main record's own part, and the whole of each "virtualhost"
// block's record (`VirtualHost`), which takes the main record's values for what it does not set,
// at its "/virtualhost". Records are only read after loading, except the documented lazily filled
// fields (control header and footer texts, module libraries) and the server name that start-up
// gives the main record. Lists and tables that a host takes from the main record are shared.
struct HostConfig {
  HostConfig();
  ~HostConfig();
  HostConfig(const HostConfig&) = delete;
  HostConfig& operator=(const HostConfig&) = delete;

  std::vector<std::string> default_file;  // in the order written
  char doc_root[kMaxDocRoot + 1] = {};    // empty: not set
  char defaulttype[kMaxDefaultType + 1] = {};
  uint8_t domain_lookup = 0;  // 0 or 1
  uint8_t dir_index = 0;      // 0 not set, 1 on, 255 off
  int log_buffer_size = 0;
  std::shared_ptr<ServerName> server_name;  // none until "servername" or start-up sets it
  std::string name;  // a virtual host's name; empty in the main record
  SharedList<LogFormat> logformats;
  std::shared_ptr<LogFile> access_log;
  std::shared_ptr<LogFile> error_log;
  std::shared_ptr<LogFile> referer_log;
  std::shared_ptr<LogFile> browser_log;
  SharedList<AddressRule> allow;
  SharedList<AddressRule> deny;
  SharedList<DirControl> dir_controls;
  SharedList<UserGroup> user_groups;
  SharedList<DirAccess> dir_access;
  SharedList<Redirect> redirect;
  // The lists above by path, pattern and name, built when loading ends (IndexConfiguration); a host
  // that shares a list with the main record shares its index too. None for an empty list.
  std::shared_ptr<const DirAccessIndex> dir_access_index;
  std::shared_ptr<const RedirectIndex> redirect_index;
  std::shared_ptr<const UserGroupIndex> user_group_index;  // of user_groups
  std::shared_ptr<NameTable<AliasEntry>> alias_table;       // per record, or none
  std::shared_ptr<NameTable<ModuleEntry>> module_table;     // server-wide: the main record's
  std::shared_ptr<NameTable<ModuleEntry>> extension_table;  // server-wide: the main record's
  // "HTTP/1.1 200 OK\r\nDate: ...\r\nServer: ...\r\nAccept-Ranges: bytes\r\n"; the date
  // text begins kReplyPrefixDateAt bytes into it, and every reply that is sent from it carries
  // the date of its request there instead.
  std::string reply_prefix;
  int reply_prefix_length = 0;
};

using VirtualHost = HostConfig;

// ServerConfig
//
// One loaded configuration file: the main record, which is the default host, and what only the
// main record has: the server-wide settings (their keys set the main record also inside a
// "virtualhost" block), the modules and the virtual hosts. The main record owns its hosts.
struct ServerConfig : HostConfig {
  ServerConfig();
  ~ServerConfig();

  int max_buffers = 25;
  int iotimeout = 0;
  int conn_timeout = 0;
  int conn_per_client = kDefaultConnPerClient;  // connections one client address may hold; 0: any
  int limit_bandwidth = 0;
  int session_timeout = 0;
  int cache_size = 1000000;
  int cache_timeout = 1000;
  int cache_factor = 25;
  int handlers = 0;
  std::string httplisten;  // listen values; empty: not configured
  std::string smtplisten;
  std::string pop3listen;
  std::string nntplisten;
  std::string imap4listen;
  std::string ftplisten;
  std::string dbs_listen;
  // The modules of the file in the order read; the tables refer into it.
  std::vector<std::unique_ptr<ModuleEntry>> modules;
  // Virtual hosts, the most recently read first.
  std::vector<std::unique_ptr<VirtualHost>> hosts;
  // The hosts by name, built when loading ends (IndexConfiguration).
  HostIndex host_index;
};

// Where the date text lies in a reply prefix ("HTTP/1.1 200 OK\r\nDate: ").
inline constexpr size_t kReplyPrefixDateAt = 23;

// LoadConfiguration()
//
// Reads the configuration file at `path` into a new record and returns it; never fails as a
// whole. Every problem is a numbered message and the offending line, block or log is left out; an
// unreadable file gives message 1201 and a record of defaults, whose empty doc_root callers take as
// the failed load. The process's current directory is never changed: relative paths in the file
// resolve against the last directory that a "doc_root" or log path named. Size-rotated logs number
// their files from the sequence file of `install_dir` (none kept when empty); a configuration
// without "servername" goes by `host_name`.
std::unique_ptr<ServerConfig> LoadConfiguration(const std::string& path,
                                                std::string_view install_dir = {},
                                                std::string_view host_name = {});

// BuildReplyPrefix()
//
// The canned start of a 200 reply: "HTTP/1.1 200 OK\r\nDate: <now>\r\nServer: <name>\r\n
// Accept-Ranges: bytes\r\n", with the server name cut so that the text stays within 200 bytes.
std::string BuildReplyPrefix(std::string_view server_name);

// IndexConfiguration()
//
// Builds the indexes that requests look hosts, directory access entries, redirect rules and user
// groups up by: `main.host_index` and every record's dir_access_index, redirect_index and
// user_group_index, from the lists as they stand. LoadConfiguration() calls it last; a record assembled in code calls it once its lists are
// complete. The lists must not change afterwards.
void IndexConfiguration(ServerConfig& main);

// FindVirtualHost()
//
// The first host of `main` whose name equals `host` (case-insensitive), trying the name with its
// port first and then without it; `main` itself when none matches. Looks the names up in
// `main.host_index`, without allocating.
const HostConfig& FindVirtualHost(const ServerConfig& main, std::string_view host);

}  // namespace vellod
