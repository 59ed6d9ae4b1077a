#include "config/server_config.h"

#include "logging/log_file.h"
#include "logging/log_format.h"
#include "base/http_date.h"
#include "base/text.h"

namespace vellod {
namespace {

// The prefix is built in a 200-byte area: the server name is cut so that it always fits.
constexpr size_t kMaxReplyPrefix = 199;

}  // namespace

HostConfig::HostConfig() = default;
HostConfig::~HostConfig() = default;
ServerConfig::ServerConfig() = default;
ServerConfig::~ServerConfig() = default;

std::string BuildReplyPrefix(std::string_view server_name) {
  char date[kHttpDateSize];
  FormatHttpDate(date, 0);
  static constexpr std::string_view kHead = "HTTP/1.1 200 OK\r\nDate: ";
  static constexpr std::string_view kServer = "\r\nServer: ";
  static constexpr std::string_view kTail = "\r\nAccept-Ranges: bytes\r\n";
  std::string_view date_text = TextOf(date);
  size_t fixed = kHead.size() + date_text.size() + kServer.size() + kTail.size();
  std::string_view name = server_name.substr(0, kMaxReplyPrefix - fixed);
  std::string prefix;
  prefix.reserve(fixed + name.size());
  prefix.append(kHead).append(date_text).append(kServer).append(name).append(kTail);
  return prefix;
}

const HostConfig& FindVirtualHost(const ServerConfig& main, std::string_view host) {
  if (host.empty() || main.hosts.empty()) {
    return main;
  }
  for (const auto& candidate : main.hosts) {
    if (EqualsNoCase(candidate->name, host)) {
      return *candidate;
    }
  }
  // Clients on a non-default port send "name:port"; try the name alone. An IPv6 literal keeps its
  // brackets.
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) {
    return main;
  }
  std::string_view bare = host.substr(0, colon);
  for (const auto& candidate : main.hosts) {
    if (EqualsNoCase(candidate->name, bare)) {
      return *candidate;
    }
  }
  return main;
}

}  // namespace vellod
