#include "config/server_config.h"

#include <map>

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

namespace {

// Builds an index of `list` unless `shared` holds one of the same list: a host that took the main
// record's list shares its head, and then its index.
template <typename Index, typename List>
std::shared_ptr<const Index> IndexOf(const List& list,
                                     std::map<const void*, std::shared_ptr<const Index>>& shared) {
  if (list.empty()) {
    return nullptr;
  }
  auto& index = shared[&list.front()];
  if (index == nullptr) {
    index = std::make_shared<const Index>(list);
  }
  return index;
}

}  // namespace

void IndexConfiguration(ServerConfig& main) {
  std::map<const void*, std::shared_ptr<const DirAccessIndex>> dir_access;
  std::map<const void*, std::shared_ptr<const RedirectIndex>> redirects;
  std::map<const void*, std::shared_ptr<const UserGroupIndex>> user_groups;
  auto index_host = [&](HostConfig& host) {
    host.dir_access_index = IndexOf<DirAccessIndex>(host.dir_access, dir_access);
    host.redirect_index = IndexOf<RedirectIndex>(host.redirect, redirects);
    host.user_group_index = IndexOf<UserGroupIndex>(host.user_groups, user_groups);
  };
  index_host(main);
  main.host_index = HostIndex();
  for (size_t place = 0; place < main.hosts.size(); ++place) {
    index_host(*main.hosts[place]);
    main.host_index.Add(main.hosts[place]->name, static_cast<int>(place));
  }
}

const HostConfig& FindVirtualHost(const ServerConfig& main, std::string_view host) {
  if (host.empty() || main.hosts.empty()) {
    return main;
  }
  // Clients on a non-default port send "name:port": the whole value is tried first, then the name
  // alone. An IPv6 literal keeps its brackets. Without any host name holding a ":", the whole
  // value of one with a port cannot match and is not looked up.
  size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']', colon) != std::string_view::npos) {
    colon = std::string_view::npos;
  }
  int place = HostIndex::kNone;
  if (colon == std::string_view::npos || main.host_index.has_name_with_colon()) {
    place = main.host_index.Find(host);
  }
  if (place == HostIndex::kNone && colon != std::string_view::npos) {
    place = main.host_index.Find(host.substr(0, colon));
  }
  if (place == HostIndex::kNone) {
    return main;
  }
  return *main.hosts[static_cast<size_t>(place)];
}

}  // namespace vellod
