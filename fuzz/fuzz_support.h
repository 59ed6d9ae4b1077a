#pragma once

// What the fuzz targets share: a scratch directory of their own, the installation's message
// catalogue and error replies (from the source tree's dist/, read only), and a host that answers
// requests through DispatchRequest() over a socket pair, with its reply read back whole.

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/config_reader.h"
#include "base/http_date.h"
#include "base/message_log.h"
#include "config/server_config.h"
#include "http/client_connection.h"
#include "http/http_request.h"
#include "platform/files.h"
#include "platform/socket.h"
#include "response/dispatch_request.h"
#include "response/error_replies.h"
#include "response/file_cache.h"
#include "response/handler_context.h"
#include "response/send_data.h"

namespace vellod::fuzz {

// The installation the targets read their tables from: dist/ of the source tree.
inline std::string DistDir() { return VELLOD_FUZZ_DIST; }

// A fresh directory of this process under $TMPDIR (else /tmp), made once; ends the process when
// it cannot be made.
inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                          "/vellod-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("vellod fuzz: scratch directory");
      std::exit(1);
    }
    return pattern;
  }();
  return dir;
}

// Writes `bytes` to the scratch file `name` (starting with "/") and returns its path.
inline std::string WriteScratch(const std::string& name, std::string_view bytes) {
  std::string path = ScratchDir() + name;
  if (!WriteWholeFile(path, bytes).ok()) {
    std::fprintf(stderr, "vellod fuzz: cannot write %s\n", path.c_str());
    std::exit(1);
  }
  return path;
}

// The catalogue of the installation, so that messages have their texts (they are written
// nowhere: no message log place is set), and a current cached clock.
inline void PrepareProcess() {
  std::string text;
  if (ReadConfigDirFile(DistDir(), "qorerr.txt", text) == 0) {
    LoadMessageCatalogueText(text);
  }
  ComputeZoneText();
  char date[kHttpDateSize];
  FormatHttpDate(date, 0);
  IgnoreSigpipe();
}

// Reads what arrives on `socket` without waiting and appends it to `out`; false once the peer
// has closed.
inline bool ReadAvailable(int socket, std::string& out) {
  char chunk[16384];
  for (;;) {
    SysResult got = ReceiveAvailable(socket, chunk, sizeof chunk);
    if (got.value > 0) {
      out.append(chunk, static_cast<size_t>(got.value));
      continue;
    }
    return got.value < 0 && IsWouldBlock(got.error);
  }
}

// DispatchHost
//
// A host loaded from a configuration text (its document root and its other directories in the
// scratch directory), with a handler's context (file cache, installed error replies) and a
// reply area, answering one request at a time.
class DispatchHost {
 public:
  explicit DispatchHost(const std::string& config_text) {
    std::string path = WriteScratch("/host.cfg", config_text);
    host_ = LoadConfiguration(path);
    host_->reply_prefix = BuildReplyPrefix("vellod-fuzz");
    host_->reply_prefix_length = static_cast<int>(host_->reply_prefix.size());
    replies_.Publish(LoadErrorReplies(DistDir(), "vellod-fuzz"));
    slot_.file_cache = &cache_;
    slot_.error_replies = &replies_;
  }

  const ServerConfig& host() const { return *host_; }
  HandlerContext& slot() { return slot_; }

  // Dispatch()
  //
  // Answers `request` (its texts set by the caller; buffer, uri...) from a connection of
  // 127.0.0.1 and returns every byte the client receives, the reply's queued output drained.
  std::string Dispatch(HttpRequest& request) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      std::perror("vellod fuzz: socketpair");
      std::exit(1);
    }
    UniqueFd client(ends[1]);
    ClientConnection connection;
    connection.socket.Reset(ends[0]);
    (void)SetNonBlocking(ends[0]);
    (void)SetNonBlocking(ends[1]);
    connection.port = 80;
    connection.peer_address = 0x0100007f;
    slot_.file_path[0] = '\0';
    std::string received;
    try {
      DispatchRequest(*host_, connection.socket.get(), request, reply_area_, sizeof reply_area_,
                      slot_, connection);
      while (!connection.output.empty()) {
        ReadAvailable(client.get(), received);
        int error = 0;
        DrainStep step = DrainOutput(slot_, connection, error);
        if (step == DrainStep::kSendFailed || step == DrainStep::kFileFailed) {
          break;
        }
      }
    } catch (const SendFailure&) {
    }
    connection.parked.reset();
    connection.socket.Reset();
    ReadAvailable(client.get(), received);
    return received;
  }

 private:
  std::unique_ptr<ServerConfig> host_;
  FileCache cache_;
  PublishedErrorReplies replies_;
  HandlerContext slot_;
  char reply_area_[kReplyReserve * 4];
};

// The value of the reply header `name` (case as sent) without the blanks around it, or "" when
// it has none.
inline std::string_view HeaderOf(std::string_view reply, std::string_view name) {
  std::string_view head = reply.substr(0, reply.find("\r\n\r\n") + 2);
  std::string line = "\r\n" + std::string(name) + ":";
  size_t at = head.find(line);
  if (at == std::string_view::npos) {
    return {};
  }
  at += line.size();
  std::string_view value = head.substr(at, head.find("\r\n", at) - at);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
    value.remove_prefix(1);
  }
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
    value.remove_suffix(1);
  }
  return value;
}

// Ends the process with `what` when `holds` is false: a broken invariant is a finding.
inline void Check(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) {
    std::fprintf(stderr, "invariant broken: %s\n%.*s\n", what, static_cast<int>(detail.size()),
                 detail.data());
    std::abort();
  }
}

}  // namespace vellod::fuzz
