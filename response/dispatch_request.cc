#include "response/dispatch_request.h"

#include <cstring>
#include <exception>
#include <span>
#include <string_view>

#include "access/access_rules.h"
#include "access/sign_in_throttle.h"
#include "access/sessions.h"
#include "base/message_log.h"
#include "base/text.h"
#include "config/server_config.h"
#include "http/client_connection.h"
#include "http/http_request.h"
#include "http/request_path.h"
#include "response/error_replies.h"
#include "response/handler_context.h"
#include "response/html_escape.h"
#include "response/log_request.h"
#include "response/module_body.h"
#include "response/module_step.h"
#include "response/peer_name_park.h"
#include "response/send_data.h"
#include "response/serve_file.h"

namespace vellod {
namespace {

// The longest request path served; a longer one is answered 414.
constexpr size_t kMaxPathLength = kDispatchPathSize - 1;
constexpr std::string_view kAbsolutePrefix = "http://";
constexpr std::string_view kSecureAbsolutePrefix = "https://";

// The state of one dispatch, in the handler's frame.
struct Dispatch {
  const HostConfig& host;
  int socket;
  HttpRequest& request;
  char* reply_area;
  int reply_room;
  HandlerContext& slot;
  ClientConnection& connection;
  bool log = true;
  DirControl* control = nullptr;
  std::string_view first_segment = {};
  // The request's mapped file path, and its path as the later steps see it: reduced, decoded and
  // normalised here, so that the request line in the receive buffer stays as the client sent it
  // (the access log shows it). Both live in the handler's context until its next request.
  char* file_path = slot.file_path;
  char* path = slot.request_path;

  // Writes the request to the host's logs; lines that wait for room in the log writer's queue
  // park the connection until they are written.
  void Log() {
    if (unsigned pending = LogRequest(host, request)) {
      connection.parked = ParkForLogs(host, request, pending);
    }
  }

  // Answers `status` from the error table with `message` (and `extra` header lines) and ends the
  // request. A refusal keeps the connection as any reply does: its request was framed whole.
  int Refuse(int status, const char* message = nullptr, bool always_log = false,
             std::string_view extra = {}) {
    int sent = SendStatusReplyWith(&slot, request, socket, status, reply_area, reply_room, message,
                                   extra, &connection);
    request.reply_bytes = sent > 0 ? sent : 0;
    request.status = status;
    if (log || always_log) {
      Log();
    }
    return 0;
  }

  // The status for the request's credentials, judged `signed_in`: 0, 401, or 429 while its
  // address has to wait after too many failures.
  int JudgeCredentials(bool signed_in) {
    return JudgeSignIn(slot.sign_ins, request.authorization != nullptr, signed_in,
                       connection.peer_address, request.request_time);
  }

  // Answers 401 with a challenge for `realm` and ends the request.
  int Challenge(std::string_view realm) {
    int sent = SendChallenge(&slot, request, socket, realm, reply_area, reply_room, &connection);
    request.reply_bytes = sent > 0 ? sent : 0;
    request.status = 401;
    if (log) {
      Log();
    }
    return 0;
  }
};

// The path of an absolute target ("http://host/path"); "http://host" alone means "/".
std::string_view AbsolutePath(std::string_view target) {
  if (target.empty() || target.front() == '/') {
    return target;  // the usual target: a path
  }
  size_t scheme = 0;
  if (StartsWithNoCase(target, kAbsolutePrefix)) {
    scheme = kAbsolutePrefix.size();
  } else if (StartsWithNoCase(target, kSecureAbsolutePrefix)) {
    scheme = kSecureAbsolutePrefix.size();
  } else {
    return target;
  }
  size_t slash = target.find('/', scheme);
  return slash != std::string_view::npos ? target.substr(slash) : std::string_view("/");
}

// The methods every path of the server answers.
constexpr std::string_view kAllowLine = "Allow: GET, HEAD, POST, PUT, DELETE, OPTIONS\r\n";

// The first segment of `path`: from its second character to the next "/" or the end.
std::string_view FirstSegment(const char* path) {
  if (path[0] != '/') {
    return {};
  }
  std::string_view rest(path + 1);
  return rest.substr(0, rest.find('/'));
}

// The module the path's extension maps to: the last "." of the path, up to the next "/".
ModuleEntry* FindExtensionModule(const HostConfig& host, char* path, HttpRequest& request) {
  char* dot = std::strrchr(path, '.');
  if (dot == nullptr || host.extension_table == nullptr) {
    return nullptr;
  }
  std::string_view extension(dot + 1);
  size_t slash = extension.find('/');
  ModuleEntry* module = host.extension_table->Find(extension.substr(0, slash));
  if (module != nullptr && slash != std::string_view::npos) {
    request.path_info = dot + 1 + slash;
  }
  return module;
}

// The index of the host's user groups; a host without groups (or whose groups were never indexed)
// signs nobody in.
const UserGroupIndex& GroupsOf(const HostConfig& host) {
  return host.user_group_index != nullptr ? *host.user_group_index : NoUserGroups();
}

// The host-wide address rules: a denied client, or one outside an allow list, is refused.
bool HostDenies(const HostConfig& host, uint32_t address) {
  if (!host.deny.empty() && MatchAddressList(host.deny, address)) {
    return true;
  }
  return !host.allow.empty() && !MatchAddressList(host.allow, address);
}

// Fills what the logs and modules read of the connection into the request.
void RecordConnectionFacts(Dispatch& d) {
  HttpRequest& request = d.request;
  const HostConfig& host = d.host;
  request.server_port = d.connection.port;
  request.server_name = host.server_name != nullptr
                            ? const_cast<char*>(host.server_name->servername.c_str())
                            : nullptr;
  request.client_name = d.connection.peer_name.get();
  request.listen_entry = const_cast<ListenEntry*>(d.connection.listen_entry);
  request.socket = d.socket;
  request.client_address = d.connection.peer_address;
}

// The same for a request refused before its path is looked at: the client's address at least.
void TakeConnectionFacts(Dispatch& d) {
  if (d.connection.peer_address == 0) {
    ResolvePeer(d.connection, nullptr);
  }
  RecordConnectionFacts(d);
}

int Run(Dispatch& d) {
  HttpRequest& request = d.request;
  const HostConfig& host = d.host;
  std::string_view target = request.uri != nullptr ? request.uri : "";
  if (request.method == kHttpOptions) {
    // The server's own answer, for "*" and for any path: what it implements.
    TakeConnectionFacts(d);
    return d.Refuse(200, nullptr, false, kAllowLine);
  }
  if (target == "*") {
    TakeConnectionFacts(d);
    return d.Refuse(400);
  }
  const size_t mark = target.find('?');
  if (mark != std::string_view::npos) {
    request.query = request.uri + mark + 1;  // ended by the parser's zero behind the target
    target = target.substr(0, mark);
  }
  target = AbsolutePath(target);
  if (target.size() > kMaxPathLength) {
    TakeConnectionFacts(d);  // its log line names its client
    return d.Refuse(414, nullptr, true);
  }
  char* path = d.path;
  std::memcpy(path, target.data(), target.size());
  path[target.size()] = '\0';
  request.uri = path;
  if (d.connection.peer_address == 0 ||
      (host.domain_lookup != 0 && d.connection.peer_name == nullptr)) {
    NameResolver* names = host.domain_lookup != 0 ? d.slot.names : nullptr;
    ResolvePeer(d.connection, names);
    if (names != nullptr && d.connection.peer_name == nullptr && d.connection.peer_address != 0) {
      // The client's name is being looked up: the request waits for it on its connection and is
      // dispatched again from here once the name is known.
      ParkForPeerName(host, request, d.slot, d.connection);
      return 0;
    }
  }
  if (request.cookie != nullptr && d.slot.sessions != nullptr) {
    FindSession(*d.slot.sessions, request.cookie, d.slot.current_generation(), d.connection);
  }
  RecordConnectionFacts(d);

  // The path every later step sees: decoded, "." and ".." segments resolved. The first segment
  // and the extension are taken from this path too, so that the access rules and the choice of
  // module or alias always judge the same path.
  PathMarks marks = ScanPath(path);
  if (marks.escapes) {
    if (DecodeUrl(path) != std::strlen(path)) {
      return d.Refuse(400);
    }
    marks = ScanPath(path);
  }
  if (marks.slash_runs) {
    FoldSlashes(path);
  }
  if (marks.dot_segments) {
    RemoveDotSegments(path);
    if (FindText(path, "..") != nullptr && ResolveParentSteps(path) != 0) {
      return d.Refuse(403, nullptr, true);
    }
  }
  if (path[0] == '\0') {
    // A target of a query alone ("?x") asks for the root as "/" does: mapped as it stands, the
    // document root and a default name would join without a "/" ("/srv/wwwindex.html").
    path[0] = '/';
    path[1] = '\0';
  }
  if (path[0] != '/') {
    return d.Refuse(404, HtmlEscapeText(path, std::span<char>(d.file_path, kFilePathSize)));
  }
  d.first_segment = FirstSegment(path);

  ModuleEntry* module = FindExtensionModule(host, path, request);
  if (!host.dir_access.empty()) {
    if (host.dir_access_index == nullptr) {
      // A record whose lists were never indexed guards its directories by refusing them.
      return d.Refuse(403);
    }
    DirControl* challenger = nullptr;
    int verdict = CheckDirectoryAccess(*host.dir_access_index, path, request, d.connection,
                                       d.control, GroupsOf(host), &challenger);
    if (d.control != nullptr && d.control->logging != 0) {
      d.log = false;
    }
    if (verdict == kAccessForbidden) {
      return d.Refuse(403);
    }
    // Credentials were judged when they were needed, or when they let the request in.
    if ((verdict == kAccessNeedsAuthentication || request.user != nullptr) &&
        d.JudgeCredentials(verdict == kAccessAllowed) == kStatusTooManySignIns) {
      return d.Refuse(kStatusTooManySignIns);
    }
    if (verdict != kAccessAllowed) {
      return d.Challenge(challenger != nullptr ? challenger->name : "");
    }
  }
  if (host.redirect_index != nullptr) {
    if (const char* target = FindRedirect(*host.redirect_index, path)) {
      return d.Refuse(302, target);
    }
  }
  if (HostDenies(host, d.connection.peer_address)) {
    return d.Refuse(403);
  }
  if (module != nullptr) {
    // A script under an alias runs from the alias's directory; the rules above judged the path
    // as requested, alias segment included.
    request.root_dir = const_cast<char*>(host.doc_root);
    if (host.alias_table != nullptr && !d.first_segment.empty()) {
      if (const AliasEntry* alias = host.alias_table->Find(d.first_segment)) {
        request.root_dir = const_cast<char*>(alias->target.c_str());
        size_t cut = d.first_segment.size() + 1;
        std::memmove(path, path + cut, std::strlen(path + cut) + 1);
        if (request.path_info != nullptr) {
          request.path_info -= cut;
        }
        d.first_segment = {};
      }
    }
  }
  if (host.module_table != nullptr && !d.first_segment.empty()) {
    if (ModuleEntry* named = host.module_table->Find(d.first_segment)) {
      module = named;
      request.root_dir =
          const_cast<char*>(!named->dirpath.empty() ? named->dirpath.c_str() : host.doc_root);
      request.path_info = nullptr;
      char* rest = path + 1 + d.first_segment.size();
      request.uri = rest;
      if (*rest != '\0') {
        if (char* slash = std::strchr(rest + 1, '/')) {
          request.path_info = slash;
        }
      }
    }
  }
  if (module == nullptr) {
    int result = ServeFile(host, path, d.socket, request, d.reply_area, d.reply_room, d.slot,
                           d.connection, d.control, d.first_segment);
    if (result == -1) {
      request.keep_alive = 0;
    }
    if (d.connection.parked != nullptr) {
      // The request waits (for the rest of its body); it is logged once it is answered.
      if (d.log) {
        d.connection.parked->on_finish = [&host](const HttpRequest& done) {
          return ParkForLogs(host, done, LogRequest(host, done));
        };
      }
      return 0;
    }
    if (d.log) {
      d.Log();
    }
    return 0;
  }
  if (!module->groups.empty()) {
    const bool signed_in = AuthenticateRequest(request, module->groups, GroupsOf(host));
    const int judged = d.JudgeCredentials(signed_in);
    if (judged == kStatusTooManySignIns) {
      return d.Refuse(kStatusTooManySignIns);
    }
    if (judged != 0) {
      return d.Challenge(module->name);
    }
  }
  ModuleStep step{host,   d.socket,     request, d.reply_area,   d.reply_room,
                  d.slot, d.connection, *module, d.first_segment};
  // The request is taken: a body still on its socket is read before the module runs.
  int result = ModuleBodyFollows(d.slot) ? ParkForModuleBody(step) : RunModuleStep(step);
  if (d.connection.parked != nullptr) {
    // The module runs on another thread, or its body is still arriving; the request is logged
    // once it is answered.
    if (d.log) {
      d.connection.parked->on_finish = [&host](const HttpRequest& done) {
        return ParkForLogs(host, done, LogRequest(host, done));
      };
    }
    return result;
  }
  try {
    if (d.log) {
      d.Log();
    }
  } catch (const std::exception&) {
    LogMessage(kMsgReport, "Exception in End of Send Response");
  }
  return result;
}

}  // namespace

int DispatchRefusal(const HostConfig& host, int socket, HttpRequest& request, int status,
                    char* reply_area, int reply_room, HandlerContext& slot,
                    ClientConnection& connection) {
  Dispatch dispatch{host, socket, request, reply_area, reply_room, slot, connection};
  try {
    TakeConnectionFacts(dispatch);
    return dispatch.Refuse(status, nullptr, true);
  } catch (const SendFailure&) {
    request.keep_alive = 0;
    return -1;
  }
}

int DispatchRequest(const HostConfig& host, int socket, HttpRequest& request, char* reply_area,
                    int reply_room, HandlerContext& slot, ClientConnection& connection) {
  Dispatch dispatch{host, socket, request, reply_area, reply_room, slot, connection};
  request.file_path = dispatch.file_path;
  request.status = 200;
  try {
    return Run(dispatch);
  } catch (const SendFailure&) {
    request.keep_alive = 0;
    return -1;
  } catch (const std::exception&) {
    LogMessage(kMsgReport, "Exception in begining of Send Response");
    request.keep_alive = 0;
    return -1;
  }
}

}  // namespace vellod
