#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "config/config_records.h"
#include "config/shared_list.h"
#include "engine/http_request.h"  // a C record: ::HttpRequest

namespace vellod {

struct ClientConnection;

// Verdicts of CheckDirectoryAccess().
inline constexpr int kAccessAllowed = 0;
inline constexpr int kAccessNeedsAuthentication = -1;
inline constexpr int kAccessForbidden = -2;

// Decoded credentials ("user:password") hold at most this many characters.
inline constexpr size_t kMaxCredentials = 99;

// CheckDirectoryAccess()
//
// The verdict of the host's `entries` (newest first) on `path`, the request's zero-terminated,
// decoded path in the receive buffer. Runs of "/" in `path` are folded to one in place, and the
// folded path stays. Every entry whose path is a case-insensitive prefix of the path's directory
// part is tested in list order: a method its control excludes forbids; a control with groups ends
// the walk when the request authenticates against them and needs authentication when it does
// not. The final control's deny list, else its allow list, is matched against the connection's
// peer_address. The control's header and footer texts are loaded on first use. On kAccessAllowed
// `control` is the final control (untouched when no entry matched); on a refusal it is untouched.
int CheckDirectoryAccess(const SharedList<DirAccess>& entries, char* path, HttpRequest& request,
                         const ClientConnection& connection, DirControl*& control,
                         const SharedList<UserGroup>& groups);

// AuthenticateRequest()
//
// Whether the request's Basic credentials match a member of one of the named groups of `groups`.
// Sets the request's `user` to the member's configured name when it is still empty.
bool AuthenticateRequest(HttpRequest& request, const SharedList<std::string>& group_names,
                         const SharedList<UserGroup>& groups);

// MatchAddressList()
//
// Whether some rule of `rules` matches `address` (IPv4, network order); an octet 255 in a rule
// matches any octet. An empty list matches nothing.
bool MatchAddressList(const SharedList<AddressRule>& rules, uint32_t address);

}  // namespace vellod
