#include "server/server_start.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "access/sessions.h"
#include "base/config_reader.h"
#include "config/server_config.h"
#include "engine/handler_pool.h"
#include "engine/http_listener.h"
#include "http/listen_table.h"
#include "logging/log_writer.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/processors.h"
#include "platform/socket.h"
#include "response/clock_thread.h"
#include "response/error_replies.h"
#include "base/host_address.h"
#include "base/http_date.h"
#include "base/install_dir.h"
#include "base/message_log.h"
#include "server/server_state.h"
#include "server/service_threads.h"
#include "base/text.h"

namespace vellod {
namespace {

// The lock file that keeps a second process off the same installation.
constexpr const char kInstanceLockName[] = "/vellod.lock";
constexpr std::chrono::milliseconds kListenerStartWait{2000};

// CopyReason() puts a one-line reason into the caller's error text.
void CopyReason(std::span<char> error, std::string_view reason) {
  if (error.empty()) {
    return;
  }
  size_t n = std::min(reason.size(), error.size() - 1);
  std::copy_n(reason.data(), n, error.data());
  error[n] = '\0';
}

std::string InstallDir() { return std::string(TextOf(g_server.install_dir)); }

// D followed by a digit 1-9 gives that level; any other character gives its code, so a bare "D"
// gives 0 and "D0" 48. Level 4 asks for the compact request dumps, written as 254 (-2 in the
// signed byte). The dump file starts empty.
void SetDebugLevel(char level_char) {
  int level = level_char >= '1' && level_char <= '9' ? level_char - '0'
                                                     : static_cast<unsigned char>(level_char);
  if (level == 4) {
    level = 254;
  }
  std::string path = InstallDir() + "/temp.txt";
  if (!CopyText(g_server.debug_file, path)) {
    // A cut path would name some other file: no dumps rather than dumps in the wrong place.
    g_server.debug_file[0] = '\0';
    g_server.debug_level = 0;
    return;
  }
  g_server.debug_level = static_cast<int8_t>(static_cast<uint8_t>(level));
  (void)WriteWholeFile(path, "");
}

// Every argument after the program name is a switch; its first character decides, in either case,
// and a later switch overrides an earlier one. Anything else is ignored.
void ReadSwitches(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    switch (LowerAscii(arg[0])) {
      case 'c':
        g_server.run_mode = kModeConsole;
        break;
      case 's':
        g_server.run_mode = kModeService;
        break;
      case 'd':
        SetDebugLevel(arg[1]);
        break;
      default:
        break;
    }
  }
}

// The single-instance lock comes before the catalogue load, because loading the catalogue empties
// the server log: a second process must not wipe the log of the one that runs. It reads the
// catalogue without touching the log, only to report itself.
int TakeInstanceLock(std::span<char> error) {
  UniqueFd lock;
  if (LockInstance(InstallDir() + kInstanceLockName, lock).ok()) {
    g_server.instance_lock = std::move(lock);
    return 0;
  }
  std::string catalogue;
  if (ReadConfigDirFile("qorerr.txt", catalogue) == 0) {
    (void)LoadMessageCatalogueText(catalogue);
  }
  CopyReason(error, "Corvanta Instance is already active on this Machine");
  LogMessage(kMsgAlreadyRunning);
  return -1;
}

// The listen keys in the order their addresses enter the table, with their protocols, default
// ports and, for the greeting-only protocols, the banner template and the names message 1203
// gives for it.
struct ListenKey {
  std::string ServerConfig::*value;
  uint8_t protocol;
  uint16_t default_port;
  const char* banner_file;  // null: no banner (http, dbs)
  const char* message_file;
  const char* message_protocol;
};

const ListenKey kListenKeys[] = {
    {&ServerConfig::httplisten, kProtocolHttp, 80, nullptr, nullptr, nullptr},
    {&ServerConfig::smtplisten, kProtocolSmtp, 25, "smtp.hdr", "smtp.hdr", "smtp"},
    {&ServerConfig::nntplisten, kProtocolNntp, 119, "nntp.hdr", "nntp.hdr", "nntp"},
    {&ServerConfig::pop3listen, kProtocolPop3, 110, "pop3.hdr", "Pop3.hdr", "Pop3"},
    {&ServerConfig::imap4listen, kProtocolImap4, 130, "imap4.hdr", "imap.hdr", "imap"},
    {&ServerConfig::ftplisten, kProtocolFtp, 21, "ftp.hdr", "ftp.hdr", "ftp"},
    {&ServerConfig::dbs_listen, kProtocolDbs, 800, nullptr, nullptr, nullptr},
};

// A banner template holds "%s" twice: the server name takes the place of the first, the banner
// ends at the second. Only smtp sends what follows the second (after the date).
bool LoadBanner(const ListenKey& key, std::string_view server_name) {
  std::string text;
  if (ReadConfigDirFile(key.banner_file, text) != 0) {
    return false;
  }
  size_t first = text.find("%s");
  size_t second = first == std::string::npos ? first : text.find("%s", first + 2);
  if (second == std::string::npos) {
    return false;
  }
  std::string head = text.substr(0, first);
  head.append(server_name).append(text, first + 2, second - first - 2);
  g_server.banner_head[key.protocol] = std::move(head);
  if (key.protocol == kProtocolSmtp) {
    g_server.banner_tail = text.substr(second + 2);
  }
  return true;
}

void FillListenTable(const ServerConfig& config) {
  g_server.listen_table.Clear();
  std::string_view server_name = config.server_name->servername;
  for (const ListenKey& key : kListenKeys) {
    const std::string& value = config.*key.value;
    if (value.empty()) {
      continue;
    }
    if (key.banner_file != nullptr && !LoadBanner(key, server_name)) {
      LogMessage(kMsgBannerTemplate, key.message_file, key.message_protocol);
      continue;
    }
    ParseListenValue(g_server.listen_table, value, key.protocol, key.default_port);
  }
}

// A configuration without "servername" goes by the machine's name; its virtual hosts without a
// name of their own share the record, so the address filled in next reaches them as well.
void GiveServerName(ServerConfig& config) {
  if (config.server_name != nullptr) {
    return;
  }
  auto name = std::make_shared<ServerName>();
  name->servername = std::string(TextOf(g_server.host_name)).substr(0, kMaxServerName);
  for (auto& host : config.hosts) {
    if (host->server_name == nullptr) {
      host->server_name = name;
    }
  }
  config.server_name = std::move(name);
}

// The configured number of handlers, else the previous start's, else one per usable processor: a
// handler holds 1023 connections, so more threads than processors only add switches between them
// (5 handlers on 2 processors answered 17 % fewer requests than 2).
void BuildHandlerTable(const ServerConfig& config) {
  int count = config.handlers != 0          ? config.handlers
              : g_server.handler_count != 0 ? g_server.handler_count
                                            : UsableProcessorCount();
  g_server.handler_count = std::clamp(count, 1, kMaxHandlers);
  g_server.handlers.clear();
  for (int i = 0; i < g_server.handler_count; ++i) {
    auto slot = std::make_unique<HandlerSlot>();
    slot->index = i;
    slot->config = &config;
    slot->file_cache = g_server.file_cache.get();
    g_server.handlers.push_back(std::move(slot));
  }
  g_server.handler_load.Reset(g_server.handler_count);
}

// Tables replaced by a restart stay allocated until the process ends: the administration handler
// keeps answering from the table across restarts and may still hold the previous one.
void PublishErrorReplies(std::unique_ptr<ErrorReplyTable> table) {
  g_server.error_replies.Publish(std::move(table));
}

void ResetService() {
  g_server.run_state = kRunning;
  g_server.connection_count = 0;
  g_server.bandwidth_budget = 0;
  g_server.start_error[0] = '\0';
  ReleaseService();
}

}  // namespace

int ServerInit(int argc, char** argv, std::span<char> error) {
  IgnoreSigpipe();
  RaiseDescriptorLimit();
  std::string dir = FindInstallDir();
  if (!IsDirectory(dir) || !CopyText(g_server.install_dir, dir)) {
    CopyReason(error, "Product not installed properly");
    return -1;
  }
  // %QORDIR% in the configuration files names this installation, and so does the panel.
  ::setenv("QORDIR", g_server.install_dir, 0);
  ComputeZoneText();
  char date[kHttpDateSize];
  FormatHttpDate(date, 0);
  if (g_server.install_dir[0] == '\0') {
    CopyReason(error, "Enviornment variable not found \n");
    return -1;
  }
  ReadSwitches(argc, argv);
  if (TakeInstanceLock(error) != 0) {
    return -1;
  }
  if (LoadMessageCatalogue() == 0) {
    CopyReason(error, "qorerr.txt file not found \n");
    g_server.instance_lock.Reset();
    return -1;
  }
  try {
    g_server.admin_listener = std::thread(AdminListener);
  } catch (const std::system_error&) {
    // The HTTP service runs without an administration port.
    LogMessage(kMsgThreadNotCreated, "AdminListener");
  }
  return 0;
}

int ServerStart(std::span<char> error) {
  ResetService();
  // The cache, log-writer and session locks and the file cache's containers are made here, once
  // the file cache, the access-log writer and the session table are part of the service.
  std::string config_path = InstallDir() + "/config/qorhttp.cfg";
  CopyText(g_server.host_name, HostName());
  LogMessage(kMsgHostName, g_server.host_name);
  g_server.generation = LoadGeneration(TextOf(g_server.install_dir));

  std::unique_ptr<ServerConfig> config = LoadConfiguration(config_path);
  if (config->doc_root[0] == '\0') {
    return -1;  // the loader has said why
  }
  CreateSessionTable(config->session_timeout);
  CreateFileCache();
  GiveServerName(*config);
  uint32_t address = LookupHostAddress(TextOf(g_server.host_name));
  if (address == 0) {
    CopyReason(error, "Hostname not found");
    return -1;
  }
  CopyText(config->server_name->server_address, DottedAddress(address));
  std::unique_ptr<ErrorReplyTable> replies =
      LoadErrorReplies(TextOf(g_server.install_dir), config->server_name->servername);
  if (replies == nullptr || replies->Find(500) == nullptr) {
    LogMessage(kMsgNoErrorReplies);
    return -1;
  }
  PublishErrorReplies(std::move(replies));
  g_server.config = std::move(config);
  FillListenTable(*g_server.config);
  BuildHandlerTable(*g_server.config);

  try {
    g_server.clock_thread = std::jthread(ClockThread, g_server.config->limit_bandwidth,
                                         g_server.config->session_timeout, ExpireSessions);
  } catch (const std::system_error&) {
    // A service without its clock would serve stale dates and no bandwidth budget: it does not
    // start.
    LogMessage(kMsgThreadNotCreated, "Timer");
    ReleaseService();
    return -1;
  }
  // The access-log writer starts between the clock and the listener: handlers log from their
  // first request on.
  try {
    g_server.log_writer_thread = std::jthread(LogWriterThread);
  } catch (const std::system_error&) {
    LogMessage(kMsgThreadNotCreated, "LogWriter");
    ReleaseService();
    return -1;
  }
  try {
    StartHttpListener();
  } catch (const std::system_error&) {
    LogMessage(kMsgThreadNotCreated, "HttpListener");
    ReleaseService();
    return -1;
  }
  // The listener ends this early when it could not open its addresses, or when a restart or stop
  // was asked for while it started: that is no failure, the supervisor carries the request out.
  if (WaitHttpListener(kListenerStartWait) &&
      (g_server.start_error[0] != '\0' || g_server.run_state.load() == kRunning)) {
    CopyReason(error, TextOf(g_server.start_error));
    LogMessage(kMsgListenerNotStarted);
    ReleaseService();
    return -1;
  }
  SetServiceRunning(true);
  LogMessage(kMsgServiceStarted);
  return 0;
}

}  // namespace vellod
