/*
 * Judges administration requests: CheckAdministrator needs admin.cfg to declare the administrators
 * group before it authenticates, and CameFromSite matches the Referer against the Host header.
 */
#include "admin/admin_guard.h"

#include <string>

#include "access/access_rules.h"
#include "base/shared_list.h"
#include "base/text.h"

namespace vellod {

int CheckAdministrator(HttpRequest& request, const HostConfig& admin_config) {
  bool has_group = false;
  for (const UserGroup& group : admin_config.user_groups) {
    if (EqualsNoCase(TextOf(group.name), kAdministratorsGroup)) {
      has_group = true;
      break;
    }
  }
  if (!has_group) {
    return 403;
  }
  // The administrators group is the only name offered to AuthenticateRequest; a false result gives
  // 401, while a missing group was already answered with 403.
  SharedList<std::string> names;
  names.PushFront(std::string(kAdministratorsGroup));
  return AuthenticateRequest(request, names, admin_config.user_groups) ? 0 : 401;
}

bool CameFromSite(const HttpRequest& request) {
  if (request.referer == nullptr || request.host == nullptr) {
    return false;
  }
  std::string_view referer(request.referer);
  std::string_view host(request.host);
  constexpr std::string_view kScheme = "http://";
  if (host.empty() || !StartsWithNoCase(referer, kScheme)) {
    return false;
  }
  referer.remove_prefix(kScheme.size());
  // The host must end where the path begins: "127.0.0.1:8081.evil.test" is another host.
  return StartsWithNoCase(referer, host) && referer.size() > host.size() &&
         referer[host.size()] == '/';
}

}  // namespace vellod
