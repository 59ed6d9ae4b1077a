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
#include "admin/admin_module.h"
#include "base/config_reader.h"
#include "base/host_address.h"
#include "base/http_date.h"
#include "base/install_dir.h"
#include "base/message_log.h"
#include "base/text.h"
#include "config/server_config.h"
#include "engine/handler_pool.h"
#include "engine/http_listener.h"
#include "engine/http_service.h"
#include "http/listen_table.h"
#include "logging/log_writer.h"
#include "platform/files.h"
#include "platform/instance_lock.h"
#include "platform/processors.h"
#include "platform/socket.h"
#include "response/clock_thread.h"
#include "response/error_replies.h"
#include "response/upload_parts.h"
#include "server/server_state.h"
#include "server/service.h"
#include "server/service_threads.h"

namespace vellod {
namespace {

// The lock file that keeps a second process off the same installation.
constexpr const char kInstanceLockName[] = "/vellod.lock";
constexpr std::chrono::milliseconds kListenerStartWait{2000};
// Seconds an upload's body may take when the configuration sets no iotimeout, as the handlers use.
constexpr int kDefaultUploadLimit = 30;
// The longest installation directory and host name the server works with (the sizes of their
// fields in the records that carry them).
constexpr size_t kMaxInstallDir = 199;
constexpr size_t kMaxHostName = 99;

// CopyReason() puts a one-line reason into the caller's error text.
void CopyReason(std::span<char> error, std::string_view reason) {
  if (error.empty()) {
    return;
  }
  size_t n = std::min(reason.size(), error.size() - 1);
  std::copy_n(reason.data(), n, error.data());
  error[n] = '\0';
}

// D followed by a digit 1-9 gives that level; any other character gives its code, so a bare "D"
// gives 0 and "D0" 48. Level 4 asks for the compact request dumps, written as 254 (-2 in the
// signed byte). The dump file starts empty.
void SetDebugLevel(ServerState& state, char level_char) {
  int level = level_char >= '1' && level_char <= '9' ? level_char - '0'
                                                     : static_cast<unsigned char>(level_char);
  if (level == 4) {
    level = 254;
  }
  state.debug.file = state.install_dir + "/temp.txt";
  state.debug.level = static_cast<int8_t>(static_cast<uint8_t>(level));
  (void)WriteWholeFile(state.debug.file, "");
}

// Every argument after the program name is a switch; its first character decides, in either case,
// and a later switch overrides an earlier one. Anything else is ignored.
void ReadSwitches(ServerState& state, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    switch (LowerAscii(arg[0])) {
      case 'c':
        state.run_mode = kModeConsole;
        break;
      case 's':
        state.run_mode = kModeService;
        break;
      case 'd':
        SetDebugLevel(state, arg[1]);
        break;
      default:
        break;
    }
  }
}

// The single-instance lock comes before the catalogue load, because loading the catalogue empties
// the server log: a second process must not wipe the log of the one that runs. It reads the
// catalogue without touching the log, only to report itself.
int TakeInstanceLock(ServerState& state, std::span<char> error) {
  UniqueFd lock;
  if (LockInstance(state.install_dir + kInstanceLockName, lock).ok()) {
    state.instance_lock = std::move(lock);
    return 0;
  }
  std::string catalogue;
  if (ReadConfigDirFile(state.install_dir, "qorerr.txt", catalogue) == 0) {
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
bool LoadBanner(const ServerState& state, HttpService& http, const ListenKey& key,
                std::string_view server_name) {
  std::string text;
  if (ReadConfigDirFile(state.install_dir, key.banner_file, text) != 0) {
    return false;
  }
  size_t first = text.find("%s");
  size_t second = first == std::string::npos ? first : text.find("%s", first + 2);
  if (second == std::string::npos) {
    return false;
  }
  std::string head = text.substr(0, first);
  head.append(server_name).append(text, first + 2, second - first - 2);
  http.banner_head[key.protocol] = std::move(head);
  if (key.protocol == kProtocolSmtp) {
    http.banner_tail = text.substr(second + 2);
  }
  return true;
}

void FillListenTable(const ServerState& state, HttpService& http, const ServerConfig& config) {
  http.listen_table.Clear();
  std::string_view server_name = config.server_name->servername;
  for (const ListenKey& key : kListenKeys) {
    const std::string& value = config.*key.value;
    if (value.empty()) {
      continue;
    }
    if (key.banner_file != nullptr && !LoadBanner(state, http, key, server_name)) {
      LogMessage(kMsgBannerTemplate, key.message_file, key.message_protocol);
      continue;
    }
    ParseListenValue(http.listen_table, value, key.protocol, key.default_port);
  }
}

// A configuration without "servername" goes by the machine's name; its virtual hosts without a
// name of their own share the record, so the address filled in next reaches them as well.
void GiveServerName(const ServerState& state, ServerConfig& config) {
  if (config.server_name != nullptr) {
    return;
  }
  auto name = std::make_shared<ServerName>();
  name->servername = state.host_name.substr(0, kMaxServerName);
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
void BuildHandlerTable(ServerState& state, Service& service) {
  const ServerConfig& config = *service.config;
  int count = config.handlers != 0       ? config.handlers
              : state.handler_count != 0 ? state.handler_count
                                         : UsableProcessorCount();
  state.handler_count = std::clamp(count, 1, kMaxHandlers);
  HttpService& http = service.http;
  http.handlers.clear();
  for (int i = 0; i < state.handler_count; ++i) {
    auto slot = std::make_unique<HandlerSlot>();
    slot->config = service.config;
    slot->run_state = &state.run_state;
    slot->receive_count = &state.receive_count;
    slot->load = &http.handler_load;
    HandlerContext& context = slot->context;
    context.index = i;
    context.file_cache = service.file_cache.get();
    context.sessions = &state.sessions;
    context.generation = &state.generation;
    context.error_replies = &state.error_replies;
    context.bandwidth = &service.bandwidth;
    context.debug = &state.debug;
    context.names = service.names.get();
    context.sign_ins = &state.sign_ins;
    context.modules = service.modules.get();
    http.handlers.push_back(std::move(slot));
  }
  http.handler_load.Reset(state.handler_count);
}

// The resolver thread of a start runs only when some host wants client names. It belongs to the
// start rather than the process: the setting is read per start, and a restart begins with an empty
// cache.
void StartNameResolver(Service& service) { service.names = NameResolverFor(*service.config); }

// Whatever a failed start built is released again; the process stays as it was.
int FailStart(Service& service) {
  ReleaseService(service);
  return -1;
}

// What the administration sees of the server: the only place that hands it the server's state.
// Every reader holds the running service (or its configuration) while it reads, so a restart
// never frees what it reads.
AdminContext AdministrationView(ServerState& state) {
  AdminContext view;
  view.install_dir = state.install_dir;
  view.started = ::time(nullptr);
  view.main_config = [&state] { return state.config.load(); };
  view.snapshot = [&state](ServiceSnapshot& snapshot) {
    static constexpr const char* kProtocolNames[] = {"http", "smtp", "pop3", "imap4",
                                                     "ftp",  "dbs",  "nntp"};
    snapshot.connection_count = state.connection_count.load();
    snapshot.admin_port = state.admin_port.load();
    // Read under the publication's lock: the stop tears the service's handlers and listen table
    // down once it has taken the service out, and waits for this read to end before it does.
    state.service.Visit([&snapshot](const Service* service) {
    snapshot.running = service != nullptr;
    if (service == nullptr) {
      return;
    }
    for (const auto& slot : service->http.handlers) {
      HandlerCounters counters;
      {
        std::lock_guard<std::recursive_mutex> hold(slot->lock);
        counters.connections = slot->connections;
      }
      const HandlerStats& stats = slot->context.stats;
      counters.requests = stats.requests.load(std::memory_order_relaxed);
      counters.replies = stats.replies.load(std::memory_order_relaxed);
      counters.bytes_received = stats.bytes_received.load(std::memory_order_relaxed);
      counters.bytes_sent = stats.bytes_sent.load(std::memory_order_relaxed);
      snapshot.handlers.push_back(counters);
    }
    const ListenTable& table = service->http.listen_table;
    for (int i = 0; i < table.count; ++i) {
      const ListenEntry& entry = table.entries[i];
      snapshot.listen.push_back(ListenAddress{
          std::string(TextOf(entry.host)), entry.port,
          entry.protocol < std::size(kProtocolNames) ? kProtocolNames[entry.protocol] : ""});
    }
    });
  };
  view.request_restart = [&state] {
    int running = kRunning;  // a shutdown under way stays one
    state.run_state.compare_exchange_strong(running, kRestartRequested);
  };
  view.restart_pending = [&state] { return state.run_state.load() == kRestartRequested; };
  return view;
}

}  // namespace

int ServerInit(ServerState& state, int argc, char** argv, std::span<char> error) {
  IgnoreSigpipe();
  RaiseDescriptorLimit();
  std::string dir = FindInstallDir();
  if (!IsDirectory(dir) || dir.size() >= kMaxInstallDir) {
    CopyReason(error, "Product not installed properly");
    return -1;
  }
  state.install_dir = dir;
  // %QORDIR% in the configuration files names this installation, and so does the panel.
  ::setenv("QORDIR", state.install_dir.c_str(), 0);
  ComputeZoneText();
  char date[kHttpDateSize];
  FormatHttpDate(date, 0);
  ReadSwitches(state, argc, argv);
  SetMessageLogPlace(state.install_dir, state.run_mode == kModeConsole);
  if (TakeInstanceLock(state, error) != 0) {
    return -1;
  }
  if (LoadMessageCatalogue() == 0) {
    CopyReason(error, "qorerr.txt file not found \n");
    state.instance_lock.Reset();
    return -1;
  }
  RegisterAdministration(AdministrationView(state));
  AdminPlace& place = state.admin_place;
  place.install_dir = state.install_dir;
  place.run_state = &state.run_state;
  place.admin_port = &state.admin_port;
  place.error_replies = &state.error_replies;
  place.sessions = &state.sessions;
  place.generation = &state.generation;
  place.debug = &state.debug;
  place.sign_ins = &state.sign_ins;
  try {
    state.admin_listener = std::thread(AdminListener, std::cref(place));
  } catch (const std::system_error&) {
    // The HTTP service runs without an administration port.
    LogMessage(kMsgThreadNotCreated, "AdminListener");
  }
  return 0;
}

int ServerStart(ServerState& state, std::span<char> error) {
  state.run_state = kRunning;
  state.connection_count = 0;
  state.start_error[0] = '\0';
  std::string config_path = state.install_dir + "/config/qorhttp.cfg";
  state.host_name = HostName().substr(0, kMaxHostName);
  LogMessage(kMsgHostName, state.host_name);
  state.generation = LoadGeneration(state.install_dir);

  std::shared_ptr<ServerConfig> config =
      LoadConfiguration(config_path, state.install_dir, state.host_name);
  if (config->doc_root[0] == '\0') {
    return -1;  // the loader has said why
  }
  // Uploads that a crash cut off left their part files; an upload still under way (of another
  // server on the same documents) wrote its file within its time limit.
  (void)RemoveStaleUploads(*config, ::time(nullptr),
                           config->iotimeout > 0 ? config->iotimeout : kDefaultUploadLimit);
  ResetSessionTable(state.sessions, config->session_timeout);
  GiveServerName(state, *config);
  uint32_t address = LookupHostAddress(state.host_name);
  if (address == 0) {
    CopyReason(error, "Hostname not found");
    return -1;
  }
  CopyText(config->server_name->server_address, DottedAddress(address));
  std::unique_ptr<ErrorReplyTable> replies =
      LoadErrorReplies(state.install_dir, config->server_name->servername);
  if (replies == nullptr || replies->Find(500) == nullptr) {
    LogMessage(kMsgNoErrorReplies);
    return -1;
  }
  // Tables replaced by a restart stay allocated until the process ends: the administration
  // handler keeps answering from the table across restarts and may still hold the previous one.
  state.error_replies.Publish(std::move(replies));

  auto service = std::make_shared<Service>();
  service->config = std::move(config);
  service->file_cache = std::make_unique<FileCache>();
  service->file_cache->cache_factor = service->config->cache_factor;
  HttpService& http = service->http;
  http.run_state = &state.run_state;
  http.connection_count = &state.connection_count;
  http.receive_count = &state.receive_count;
  http.iotimeout = service->config->iotimeout;
  http.conn_per_client = service->config->conn_per_client;
  FillListenTable(state, http, *service->config);
  StartNameResolver(*service);
  service->modules = std::make_unique<ModuleHost>();
  BuildHandlerTable(state, *service);

  SessionTable& sessions = state.sessions;
  // Once the clock has refilled the bandwidth budget, handlers whose replies wait for it go on.
  auto wake_budget_waiters = [&http] {
    for (const std::unique_ptr<HandlerSlot>& slot : http.handlers) {
      if (slot->budget_waiting.load(std::memory_order_relaxed)) {
        WakeUp(*slot);
      }
    }
  };
  try {
    service->clock_thread =
        std::jthread(ClockThread, std::ref(service->bandwidth), service->config->limit_bandwidth,
                     service->config->session_timeout,
                     std::function<void()>([&sessions] { ExpireSessions(sessions); }),
                     std::function<void()>(wake_budget_waiters));
  } catch (const std::system_error&) {
    // A service without its clock would serve stale dates and no bandwidth budget: it does not
    // start.
    LogMessage(kMsgThreadNotCreated, "Timer");
    return FailStart(*service);
  }
  // The access-log writer starts between the clock and the listener: handlers log from their
  // first request on.
  try {
    service->log_writer_thread = std::jthread(LogWriterThread);
  } catch (const std::system_error&) {
    LogMessage(kMsgThreadNotCreated, "LogWriter");
    return FailStart(*service);
  }
  try {
    StartHttpListener(*service);
  } catch (const std::system_error&) {
    LogMessage(kMsgThreadNotCreated, "HttpListener");
    return FailStart(*service);
  }
  // The listener ends this early when it could not open its addresses, or when a restart or stop
  // was asked for while it started: that is no failure, the supervisor carries the request out.
  if (WaitHttpListener(*service, kListenerStartWait) &&
      (http.start_error[0] != '\0' || state.run_state.load() == kRunning)) {
    CopyText(state.start_error, TextOf(http.start_error));
    CopyReason(error, TextOf(http.start_error));
    LogMessage(kMsgListenerNotStarted);
    return FailStart(*service);
  }
  state.config.store(service->config);
  state.service.store(std::move(service));
  LogMessage(kMsgServiceStarted);
  return 0;
}

}  // namespace vellod
