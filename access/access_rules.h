#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/shared_list.h"
#include "config/config_records.h"
#include "config/dir_access_index.h"
#include "config/user_group_index.h"
#include "http/http_request.h"  // a C record: ::HttpRequest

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
// The verdict of the host's directory access entries (`entries`, the index of its list, whose
// order is newest first) on `path`, the request's zero-terminated, decoded path in the receive
// buffer. Runs of "/" in `path` are folded to one in place, and the
// folded path stays; nothing else of it changes. Every entry whose path is a case-insensitive
// prefix of the path's directory part followed by its "/" is tested in list order: a method its
// control excludes forbids; a control with groups ends the walk when the request authenticates
// against them and needs authentication when it does not. The final control's deny list, else its
// allow list, is matched against the connection's peer_address. On kAccessAllowed with a final
// control, the control's header and footer files are loaded (LoadControlTexts) and `control` is
// set to it; `control` stays untouched when no entry matched and on a refusal. A null `path` is
// allowed with no control. On kAccessNeedsAuthentication `challenger` (when given) receives the
// control whose groups the request failed, whose name the challenge carries.
int CheckDirectoryAccess(const DirAccessIndex& entries, char* path, HttpRequest& request,
                         const ClientConnection& connection, DirControl*& control,
                         const UserGroupIndex& groups, DirControl** challenger = nullptr);

// LoadControlTexts()
//
// Replaces the control's header and footer file names by the files' texts (read as configuration
// texts, ReadConfigText), once per control: under the control's text_lock, a name is read only
// while its length is 0. A file that cannot be read writes message 1207 with its name (after
// ReadConfigText's own report), and the name is dropped so that no later request tries again.
void LoadControlTexts(DirControl& control);

// AuthenticateRequest()
//
// Whether the request's Basic credentials match a member of one of the named groups of `groups`
// (group and user names compared without regard to case; passwords exactly, see PasswordMatches).
// Groups are tried in the order of `group_names`, members in list order; names that no group has
// are skipped. Credentials of another scheme, without ":", or decoding to more than
// kMaxCredentials characters match nothing, and so does a Basic value that is not exactly one
// base64 token (bytes behind it, padding its length does not call for, a further word) or whose
// decoded text holds a zero byte. On a match the request's `user`, when still empty,
// points at the member's configured name (valid as long as the configuration). The request's
// `authorization` text is never changed.
bool AuthenticateRequest(HttpRequest& request, const SharedList<std::string>& group_names,
                         const SharedList<UserGroup>& groups);

// The same against the index of the host's groups (the one every request uses): the same result
// for the same groups, without walking the groups and members that cannot match.
bool AuthenticateRequest(HttpRequest& request, const SharedList<std::string>& group_names,
                         const UserGroupIndex& groups);

// DecodeBase64()
//
// Decodes the leading run of `text` that belongs to the base64 alphabet (A-Z a-z 0-9 + /; "=",
// white space, bytes of 128 and above and the end stop it) into `out` and appends a zero byte. A
// final group of two characters yields one byte, of three two, of one nothing. Returns
// ((n + 3) / 4) * 3 for n characters consumed, an upper bound of the decoded length; readers use
// the zero byte. Returns -1 and writes only an empty text (when `out` has room for it) when the
// decoded bytes and their zero byte do not fit in `out`.
int DecodeBase64(std::string_view text, std::span<char> out);

// MatchAddressList()
//
// Whether some rule of `rules` matches `address` (IPv4, network order); an octet 255 in a rule
// matches any octet. An empty list matches nothing.
bool MatchAddressList(const SharedList<AddressRule>& rules, uint32_t address);

}  // namespace vellod
