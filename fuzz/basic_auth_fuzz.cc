// Authorization values against Basic authentication, and base64 texts against DecodeBase64 with
// buffers of every size. The decoder never writes past its buffer and always ends its text; a
// sign-in succeeds only with credentials that decode exactly to a member's "user:password" (the
// letter case of the user name aside), never with bytes after them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "access/access_rules.h"
#include "base/shared_list.h"
#include "base/text.h"
#include "config/config_records.h"
#include "fuzz/fuzz_support.h"

namespace {

using vellod::fuzz::Check;

vellod::SharedList<vellod::UserGroup> g_groups;
vellod::SharedList<std::string> g_names;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vellod::UserGroup group;
  vellod::CopyText(group.name, "staff");
  group.members.PushFront(vellod::GroupMember{"alice", "secret"});
  group.members.PushFront(vellod::GroupMember{"bob", "pa:ss"});
  g_groups.PushFront(std::move(group));
  g_names.PushFront("staff");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  // The decoder with a buffer of the size the first byte says, guarded on both sides.
  const size_t room = size > 0 ? data[0] % 140 : 0;
  auto area = std::make_unique<char[]>(room + 2);
  std::memset(area.get(), 0x5a, room + 2);
  int result = vellod::DecodeBase64(std::string_view(text).substr(size > 0 ? 1 : 0),
                                    std::span<char>(area.get() + 1, room));
  Check(area[0] == 0x5a && area[room + 1] == 0x5a, "DecodeBase64 wrote outside its buffer");
  if (result >= 0) {
    Check(std::memchr(area.get() + 1, '\0', room) != nullptr, "decoded text without its end");
  }

  // The whole input as an Authorization value (as the parser leaves it: no zero bytes).
  std::string value = text.substr(0, text.find('\0'));
  HttpRequest request{};
  request.authorization = value.data();
  const bool signed_in = vellod::AuthenticateRequest(request, g_names, g_groups);
  Check(value == text.substr(0, text.find('\0')), "the Authorization value was changed");
  if (signed_in) {
    // The second word of the value (words are separated by blanks, tabs, line feeds, commas).
    std::string_view token;
    std::string_view rest(value);
    for (int word = 0; word < 2 && !rest.empty(); ++word) {
      size_t start = rest.find_first_not_of(" \t\n,");
      rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
      size_t end = rest.find_first_of(" \t\n,");
      token = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    char decoded[vellod::kMaxCredentials + 1];
    Check(vellod::DecodeBase64(token, decoded) >= 0, "signed in with undecodable credentials");
    std::string credentials(decoded);
    Check(vellod::EqualsNoCase(credentials.substr(0, 6), "alice:") ? credentials.substr(6) == "secret"
                                                     : vellod::EqualsNoCase(
                                                           credentials.substr(0, 4), "bob:") &&
                                                           credentials.substr(4) == "pa:ss",
          "signed in with credentials that are no member's", value);
    Check(token.find_first_not_of(
              "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
              std::string_view::npos,
          "signed in with bytes after the credentials", value);
    Check(request.user != nullptr, "signed in without a user");
  }
  return 0;
}
