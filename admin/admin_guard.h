#pragma once

#include <string_view>

#include "config/server_config.h"
#include "http/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

// The user group of the administration configuration whose members may administer the server.
inline constexpr std::string_view kAdministratorsGroup = "administrators";

// CheckAdministrator()
//
// The verdict on a request of the administration port (`admin_config` is its configuration,
// admin.cfg): 0 when its Basic credentials match a member of the group "administrators"; 403 when
// the configuration has no such group (there is no built-in user or password); 401 when the
// credentials are missing or wrong. On 0 the request's `user` names the member.
int CheckAdministrator(HttpRequest& request, const HostConfig& admin_config);

// CameFromSite()
//
// Whether the request was sent by a page of the site it is addressed to: its Referer begins with
// "http://" and its Host header followed by "/" (the host compared without regard to case). A
// browser sends a page's own address there (the site's pages ask for it), while a page of
// another site cannot send one that names this host; a request without Referer or Host is
// refused, since another page can suppress its Referer.
bool CameFromSite(const HttpRequest& request);

}  // namespace vellod
