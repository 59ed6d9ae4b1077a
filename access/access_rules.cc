#include "access/access_rules.h"

#include <mutex>
#include <string_view>

#include "base/config_reader.h"
#include "base/message_log.h"
#include "base/message_numbers.h"
#include "base/text.h"
#include "http/client_connection.h"
#include "http/request_path.h"

namespace vellod {
namespace {

// The directory part of `path` with its closing "/": "/a/b/" for "/a/b/c.html", "/" for "/x", "/"
// and a path without any "/". Entries are matched against it, so that an entry written with a
// trailing "/" guards the files of its directory as well as those below it.
std::string_view DirectoryOf(std::string_view path) {
  size_t last = path.rfind('/');
  if (last == std::string_view::npos || last == 0) {
    return "/";
  }
  return path.substr(0, last + 1);
}

// The verdict of the final control's address lists: a deny list, when there is one, is the only
// list consulted.
bool AddressRefused(const DirControl& control, uint32_t address) {
  if (!control.deny.empty()) {
    return MatchAddressList(control.deny, address);
  }
  return !control.allow.empty() && !MatchAddressList(control.allow, address);
}

// Reads one header or footer file in place of its name; called under the control's text_lock.
void LoadText(std::string& text, int& length) {
  if (text.empty() || length != 0) {
    return;
  }
  std::string loaded;
  if (ReadConfigText(text, loaded) != 0) {
    LogMessage(kMsgAccessFileMissing, text);
    text.clear();  // no later request tries again
    return;
  }
  text = std::move(loaded);
  length = static_cast<int>(text.size());
}

}  // namespace

void LoadControlTexts(DirControl& control) {
  std::lock_guard guard(*control.text_lock);
  LoadText(control.header, control.header_length);
  LoadText(control.footer, control.footer_length);
}

int CheckDirectoryAccess(const DirAccessIndex& entries, char* path, HttpRequest& request,
                         const ClientConnection& connection, DirControl*& control,
                         const UserGroupIndex& groups, DirControl** challenger) {
  if (path == nullptr) {
    return kAccessAllowed;
  }
  size_t length = FoldSlashes(path);
  // The path itself is only read from here on: the directory part is a view, not a cut.
  std::string_view directory = DirectoryOf(std::string_view(path, length));

  DirControl* current = nullptr;
  // Only the entries whose path begins the directory, in list order: the index finds them without
  // walking the others.
  for (const DirAccess* entry : entries.Matches(directory)) {
    current = entry->control;
    if ((request.method & current->exclude) != 0) {
      return kAccessForbidden;
    }
    if (!current->groups.empty()) {
      if (!AuthenticateRequest(request, current->groups, groups)) {
        if (challenger != nullptr) {
          *challenger = current;
        }
        return kAccessNeedsAuthentication;
      }
      break;  // the first control whose groups admit the client is the final one
    }
  }
  if (current == nullptr) {
    return kAccessAllowed;
  }
  if (AddressRefused(*current, connection.peer_address)) {
    return kAccessForbidden;
  }
  LoadControlTexts(*current);
  control = current;
  return kAccessAllowed;
}

}  // namespace vellod
