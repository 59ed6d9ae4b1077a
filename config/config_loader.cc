#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <type_traits>

#include "base/config_reader.h"
#include "base/message_log.h"
#include "base/text.h"
#include "config/config_blocks.h"
#include "config/mime_table.h"
#include "config/server_config.h"
#include "logging/log_file.h"
#include "logging/log_format.h"
#include "platform/files.h"

namespace vellod {
namespace {

// Whether a virtual host block may set a key for its own host, or the key always sets the main
// record.
enum class KeyScope : uint8_t { kHost, kServer };

// The state of one load. The process's current directory is never changed: `base_dir` is the
// last directory that a "doc_root" or a log path named, and relative paths resolve against it.
struct Loader {
  Loader(ServerConfig& main_record, std::string_view text) : main(main_record), cursor(text) {}

  ServerConfig& main;
  ConfigCursor cursor;
  std::string base_dir;
  std::string sequence_file;          // the installation's sequence file of size-rotated logs
  VirtualHost* open_host = nullptr;  // the virtual host block being read, if any
  std::set<std::string> host_names;   // lower-cased names of the hosts read so far
  std::string key;                    // the current key, as written; sizes are reported under it
};

// `target` is the open virtual host for keys of scope kHost inside a block, the main record
// otherwise; keys of scope kServer set `loader.main`, whatever the target.
using ApplyKey = void (*)(Loader& loader, HostConfig& target, std::string_view argument);

struct ConfigKey {
  std::string_view name;
  KeyScope scope;
  ApplyKey apply;
};

// Keys before this index take the first word of their value; the others take the whole value.
constexpr size_t kFirstLineKey = 22;
constexpr std::string_view kCloseHostKey = "/virtualhost";

constexpr int kDefaultHandlers = 5;
constexpr int kMaxHandlers = 256;
constexpr int kMinMaxBuffers = 5;
constexpr int kMinCacheSize = 100000;
constexpr size_t kShownDefaultFile = 64;

bool StartsWithChar(std::string_view word, char c) { return !word.empty() && word.front() == c; }
bool IsYes(std::string_view word) { return word == "yes" || StartsWithChar(word, '1'); }
int NotNegative(int value) { return value < 0 ? 0 : value; }

std::string CurrentDirectory() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::current_path(error);
  return error ? std::string() : path.string();
}

// `path` as seen from `base`: absolute paths stay as they are.
std::string ResolvePath(std::string_view base, std::string_view path) {
  if (base.empty() || StartsWithChar(path, '/')) {
    return std::string(path);
  }
  std::string resolved(base);
  if (resolved.back() != '/') {
    resolved.push_back('/');
  }
  resolved.append(path);
  return resolved;
}

std::string LowerText(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) {
    c = LowerAscii(c);
  }
  return lowered;
}

// --- Single settings -----------------------------------------------------------------------

void SetDefaultType(Loader&, HostConfig& target, std::string_view word) {
  (void)CopyText(target.defaulttype, word);  // longer types are cut to the field
}

void SetDomainLookup(Loader&, HostConfig& target, std::string_view word) {
  if (IsYes(word)) {
    target.domain_lookup = 1;
  }
}

void SetDirIndex(Loader&, HostConfig& target, std::string_view word) {
  target.dir_index = IsYes(word) ? 1 : 255;
}

template <std::string ServerConfig::*kField>
void SetText(Loader& loader, HostConfig&, std::string_view value) {
  loader.main.*kField = value;
}

// A listening address that is IPv6 ("[::1]:8080", "::1:8080") would be read as some other host
// and port: it is left out with a message, the other pieces of the value stay.
template <std::string ServerConfig::*kField, const char* kKey>
void SetListen(Loader& loader, HostConfig&, std::string_view value) {
  std::string kept;
  while (!value.empty()) {
    const size_t comma = value.find(',');
    const std::string_view piece = value.substr(0, comma);
    value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
    const size_t colon = piece.find(':');
    if (piece.find('[') != std::string_view::npos ||
        (colon != std::string_view::npos && piece.find(':', colon + 1) != std::string_view::npos)) {
      LogMessage(kMsgListenIpv6, kKey, piece);
      continue;
    }
    if (!kept.empty()) {
      kept += ',';
    }
    kept.append(piece);
  }
  loader.main.*kField = std::move(kept);
}

template <int ServerConfig::*kField>
void SetNotNegative(Loader& loader, HostConfig&, std::string_view word) {
  loader.main.*kField = NotNegative(ParseNumber(word));
}

void SetMaxBuffers(Loader& loader, HostConfig&, std::string_view word) {
  loader.main.max_buffers = ParseNumber(word);
}

void SetCacheSize(Loader& loader, HostConfig&, std::string_view word) {
  loader.main.cache_size = ParseSize(loader.key.c_str(), word);
}

void SetLimitBandwidth(Loader& loader, HostConfig&, std::string_view word) {
  loader.main.limit_bandwidth = NotNegative(ParseSize(loader.key.c_str(), word));
}

void SetLogBufferSize(Loader& loader, HostConfig& target, std::string_view word) {
  target.log_buffer_size = ParseSize(loader.key.c_str(), word);
}

void SetHandlers(Loader& loader, HostConfig&, std::string_view word) {
  int handlers = ParseNumber(word);
  if (handlers < 0) {
    LogMessage(kMsgHandlersNegative);
    handlers = kDefaultHandlers;
  } else if (handlers > kMaxHandlers) {
    LogMessage(kMsgHandlersHigh);
    handlers = kMaxHandlers;
  }
  loader.main.handlers = handlers;
}

// A doc_root that exists becomes the base of later relative paths, even when the record keeps an
// earlier one. A relative root is stored joined to its base so that it names the same directory
// whatever the process's current directory is; one that does not fit the field is refused rather
// than cut to the name of another directory.
void SetDocRoot(Loader& loader, HostConfig& target, std::string_view value) {
  value = SkipBlanks(value);
  std::string directory = ResolvePath(loader.base_dir, value);
  if (value.empty() || directory.size() > kMaxDocRoot || !IsDirectory(directory)) {
    LogMessage(kMsgDocRootMissing, value);
    return;
  }
  loader.base_dir = directory;
  if (target.doc_root[0] != '\0') {
    LogMessage(kMsgDocRootRepeated, value);
    return;
  }
  (void)CopyText(target.doc_root, directory);
}

void SetServerName(Loader&, HostConfig& target, std::string_view value) {
  value = SkipBlanks(value);
  if (StartsWithChar(value, '"')) {
    value.remove_prefix(1);
    std::string_view trimmed = value;
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
      trimmed.remove_suffix(1);
    }
    if (!trimmed.empty() && trimmed.back() == '"') {
      value = trimmed.substr(0, trimmed.size() - 1);
    }
  }
  if (value.size() > kMaxServerName) {
    value = value.substr(0, kMaxServerName);
    LogMessage(kMsgServerNameCut, value);
  }
  auto name = std::make_shared<ServerName>();
  name->servername = value;
  target.server_name = std::move(name);
}

void SetDefaultFile(Loader&, HostConfig& target, std::string_view value) {
  if (value.size() > kMaxDefaultFileValue) {
    std::string shown(value.substr(0, kShownDefaultFile));
    shown += "...";
    LogMessage(kMsgDefaultFileLong, shown);
    return;
  }
  target.default_file.clear();
  for (std::string_view word = NextWord(value); !word.empty(); word = NextWord(value)) {
    target.default_file.emplace_back(word);
  }
}

// A log takes the host's formats and buffer size, or the main record's when the host has none.
template <std::shared_ptr<LogFile> HostConfig::*kField>
void SetLog(Loader& loader, HostConfig& target, std::string_view value) {
  const SharedList<LogFormat>& formats =
      target.logformats.empty() ? loader.main.logformats : target.logformats;
  int buffer_size =
      target.log_buffer_size != 0 ? target.log_buffer_size : loader.main.log_buffer_size;
  target.*kField =
      CreateLogFile(value, formats, buffer_size, loader.base_dir, loader.sequence_file);
}

void LoadTypeConfig(Loader& loader, HostConfig&, std::string_view value) {
  (void)LoadMimeTable(ResolvePath(loader.base_dir, SkipBlanks(value)));
}

void AddFormat(Loader&, HostConfig& target, std::string_view value) {
  (void)AddLogFormat(value, target.logformats);
}

// --- Lists and blocks ------------------------------------------------------------------------

template <SharedList<AddressRule> HostConfig::*kField>
void AddAddresses(Loader&, HostConfig& target, std::string_view value) {
  ParseAddressList(value, target.*kField);
}

void AddAliasLine(Loader& loader, HostConfig& target, std::string_view value) {
  AddAlias(value, target, &target == &loader.main ? kMainAliasChunk : kHostAliasChunk);
}

void AddDirAccessLine(Loader&, HostConfig& target, std::string_view value) {
  AddDirAccess(value, target);
}

void AddRedirectLine(Loader&, HostConfig& target, std::string_view value) {
  AddRedirect(value, target);
}

void ReadDirControl(Loader& loader, HostConfig& target, std::string_view value) {
  ReadDirControlBlock(value, loader.cursor, target);
}

void ReadUserGroup(Loader& loader, HostConfig& target, std::string_view value) {
  ReadUserGroupBlock(value, loader.cursor, target);
}

void ReadModule(Loader& loader, HostConfig&, std::string_view value) {
  ReadModuleBlock(value, loader.cursor, loader.main);
}

// --- Virtual hosts ---------------------------------------------------------------------------

void OpenVirtualHost(Loader& loader, HostConfig&, std::string_view word) {
  if (loader.open_host != nullptr) {
    LogMessage(kMsgVirtualHostNested);
    return;
  }
  if (!loader.host_names.insert(LowerText(word)).second) {
    LogMessage(kMsgVirtualHostRepeated, word);
  }
  auto host = std::make_unique<VirtualHost>();
  host->name = word;
  loader.open_host = host.get();
  // Kept in reading order while loading; turned round at the end so the newest comes first.
  loader.main.hosts.push_back(std::move(host));
}

// A host's own value counts as set when it is not empty, not none and not 0.
template <typename T>
bool IsUnset(const T& value) {
  if constexpr (std::is_integral_v<T>) {
    return value == 0;
  } else if constexpr (std::is_array_v<T>) {
    return value[0] == '\0';
  } else if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return value == nullptr;
  }
}

template <typename T>
void TakeIfUnset(T& own, const T& main) {
  if (!IsUnset(own)) {
    return;
  }
  if constexpr (std::is_array_v<T>) {
    (void)CopyText(own, TextOf(main));
  } else {
    own = main;
  }
}

// What a host did not set itself it takes from the main record, in this order; lists and tables
// are shared, not copied.
void InheritFromMain(VirtualHost& host, const ServerConfig& main) {
  TakeIfUnset(host.logformats, main.logformats);
  TakeIfUnset(host.doc_root, main.doc_root);
  TakeIfUnset(host.default_file, main.default_file);
  TakeIfUnset(host.defaulttype, main.defaulttype);
  TakeIfUnset(host.alias_table, main.alias_table);
  TakeIfUnset(host.domain_lookup, main.domain_lookup);
  TakeIfUnset(host.dir_index, main.dir_index);
  TakeIfUnset(host.user_groups, main.user_groups);
  if (host.dir_controls.empty()) {
    host.dir_controls = main.dir_controls;
  } else {
    for (const DirControl& control : host.dir_controls) {
      (void)CheckGroupNames(control, host.user_groups);
    }
  }
  TakeIfUnset(host.dir_access, main.dir_access);
  TakeIfUnset(host.redirect, main.redirect);
  TakeIfUnset(host.server_name, main.server_name);  // the name and its address together
  TakeIfUnset(host.access_log, main.access_log);
  TakeIfUnset(host.error_log, main.error_log);
  TakeIfUnset(host.browser_log, main.browser_log);
  TakeIfUnset(host.referer_log, main.referer_log);
  TakeIfUnset(host.allow, main.allow);
  TakeIfUnset(host.deny, main.deny);
  host.module_table = main.module_table;
  host.extension_table = main.extension_table;
}

void CloseVirtualHost(Loader& loader, HostConfig&, std::string_view) {
  if (loader.open_host == nullptr) {
    LogMessage(kMsgVirtualHostClose);
    return;
  }
  VirtualHost& host = *loader.open_host;
  loader.open_host = nullptr;
  if (host.doc_root[0] == '\0') {
    LogMessage(kMsgVirtualHostNoDocRoot, host.name);
  }
  InheritFromMain(host, loader.main);
}

// --- The key table ---------------------------------------------------------------------------

using C = ServerConfig;
using H = HostConfig;
constexpr char kDbslistenKey[] = "dbs_listen";
constexpr char kSmtplistenKey[] = "smtplisten";
constexpr char kPop3listenKey[] = "pop3listen";
constexpr char kNntplistenKey[] = "nntplisten";
constexpr char kImap4listenKey[] = "imap4listen";
constexpr char kFtplistenKey[] = "ftplisten";
constexpr char kHttplistenKey[] = "httplisten";
constexpr KeyScope kHost = KeyScope::kHost;
constexpr KeyScope kServer = KeyScope::kServer;

constexpr ConfigKey config_keys[] = {
    {"defaulttype", kHost, &SetDefaultType},
    {"domain_lookup", kHost, &SetDomainLookup},
    {"dir_index", kHost, &SetDirIndex},
    {"dbs_listen", kServer, &SetListen<&C::dbs_listen, kDbslistenKey>},
    {"smtplisten", kServer, &SetListen<&C::smtplisten, kSmtplistenKey>},
    {"pop3listen", kServer, &SetListen<&C::pop3listen, kPop3listenKey>},
    {"nntplisten", kServer, &SetListen<&C::nntplisten, kNntplistenKey>},
    {"virtualhost", kServer, &OpenVirtualHost},
    {kCloseHostKey, kServer, &CloseVirtualHost},
    {"iotimeout", kServer, &SetNotNegative<&C::iotimeout>},
    {"conn_timeout", kServer, &SetNotNegative<&C::conn_timeout>},
    {"conn_per_client", kServer, &SetNotNegative<&C::conn_per_client>},
    {"max_buffers", kServer, &SetMaxBuffers},
    {"cache_size", kServer, &SetCacheSize},
    {"cache_timeout", kServer, &SetNotNegative<&C::cache_timeout>},
    {"session_timeout", kServer, &SetNotNegative<&C::session_timeout>},
    {"limit_bandwidth", kServer, &SetLimitBandwidth},
    {"imap4listen", kServer, &SetListen<&C::imap4listen, kImap4listenKey>},
    {"ftplisten", kServer, &SetListen<&C::ftplisten, kFtplistenKey>},
    {"handlers", kServer, &SetHandlers},
    {"cache_factor", kServer, &SetNotNegative<&C::cache_factor>},
    {"log_buffer_size", kHost, &SetLogBufferSize},
    {"access_log", kHost, &SetLog<&H::access_log>},
    {"browser_log", kHost, &SetLog<&H::browser_log>},
    {"referer_log", kHost, &SetLog<&H::referer_log>},
    {"alias", kHost, &AddAliasLine},
    {"script_alias", kHost, &AddAliasLine},
    {"doc_root", kHost, &SetDocRoot},
    {"typeconfig", kServer, &LoadTypeConfig},
    {"httplisten", kServer, &SetListen<&C::httplisten, kHttplistenKey>},
    {"logformat", kHost, &AddFormat},
    {"module", kServer, &ReadModule},
    {"servername", kHost, &SetServerName},
    {"error_log", kHost, &SetLog<&H::error_log>},
    {"deny", kHost, &AddAddresses<&H::deny>},
    {"allow", kHost, &AddAddresses<&H::allow>},
    {"dir_ctrl", kHost, &ReadDirControl},
    {"dir_access", kHost, &AddDirAccessLine},
    {"redirect", kHost, &AddRedirectLine},
    {"default_file", kHost, &SetDefaultFile},
    {"user_group", kHost, &ReadUserGroup},
};
static_assert(std::size(config_keys) == 41);
static_assert(config_keys[kFirstLineKey].name == "access_log");

// The index of `key` in config_keys (case-insensitive), or -1.
int FindKey(std::string_view key) {
  for (size_t i = 0; i < std::size(config_keys); ++i) {
    if (EqualsNoCase(config_keys[i].name, key)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void ReadLines(Loader& loader) {
  ConfigLine line;
  std::string value;
  while (loader.cursor.Next(line)) {
    loader.key.assign(line.key);
    value.assign(line.value);
    // Format texts are made of percent directives; they are never expanded.
    if (!EqualsNoCase(line.key, "logformat")) {
      ExpandEnvironment(value);
    }
    int index = FindKey(line.key);
    if (index < 0) {
      LogMessage(kMsgUnknownKey, line.key);
      continue;
    }
    const ConfigKey& entry = config_keys[index];
    std::string_view argument = value;
    if (static_cast<size_t>(index) < kFirstLineKey) {
      argument = FirstWord(value);
      if (argument.empty() && entry.name != kCloseHostKey) {
        continue;
      }
    }
    bool in_host = entry.scope == KeyScope::kHost && loader.open_host != nullptr;
    entry.apply(loader, in_host ? *loader.open_host : loader.main, argument);
  }
}

void FinishLoading(ServerConfig& main, std::string_view host_name) {
  if (HasRepeatedAddress(main.allow, main.deny)) {
    LogMessage(kMsgAddressRepeated);
  }
  for (const DirControl& control : main.dir_controls) {
    (void)CheckGroupNames(control, main.user_groups);
  }
  if (main.doc_root[0] == '\0') {
    LogMessage(kMsgNoDocRoot);
  }
  std::string_view server_name =
      main.server_name ? std::string_view(main.server_name->servername) : host_name;
  main.reply_prefix = BuildReplyPrefix(server_name);
  main.reply_prefix_length = static_cast<int>(main.reply_prefix.size());
  std::reverse(main.hosts.begin(), main.hosts.end());
  for (auto& host : main.hosts) {
    host->reply_prefix = main.reply_prefix;
    host->reply_prefix_length = main.reply_prefix_length;
    // The module tables are server-wide, also for a host read before the modules.
    host->module_table = main.module_table;
    host->extension_table = main.extension_table;
  }
  main.max_buffers = std::max(main.max_buffers, kMinMaxBuffers);
  main.cache_size = std::max(main.cache_size, kMinCacheSize);
  IndexConfiguration(main);
}

}  // namespace

std::unique_ptr<ServerConfig> LoadConfiguration(const std::string& path,
                                                std::string_view install_dir,
                                                std::string_view host_name) {
  auto main = std::make_unique<ServerConfig>();
  std::string text;
  if (ReadConfigText(path, text) != 0) {
    LogMessage(kMsgConfigUnreadable);
    return main;
  }
  Loader loader(*main, text);
  loader.base_dir = CurrentDirectory();
  if (!install_dir.empty()) {
    loader.sequence_file = std::string(install_dir) + "/config/logseq.dat";
  }
  ReadLines(loader);
  FinishLoading(*main, host_name);
  return main;
}

}  // namespace vellod
