#include <array>
#include <cstring>
#include <string_view>

#include "access/access_rules.h"
#include "access/password_check.h"
#include "base/text.h"

namespace vellod {
namespace {

// The value of one base64 character, or -1 for a character outside the alphabet.
constexpr std::array<int8_t, 256> MakeBase64Values() {
  std::array<int8_t, 256> values{};
  for (int8_t& value : values) {
    value = -1;
  }
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < kAlphabet.size(); ++i) {
    values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return values;
}
constexpr std::array<int8_t, 256> kBase64Values = MakeBase64Values();

int Base64Value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

// Words of an Authorization value are separated by blanks, tabs, line feeds and commas.
bool IsAuthSeparator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == ','; }

std::string_view NextAuthWord(std::string_view& rest) {
  size_t start = 0;
  while (start < rest.size() && IsAuthSeparator(rest[start])) {
    ++start;
  }
  size_t end = start;
  while (end < rest.size() && !IsAuthSeparator(rest[end])) {
    ++end;
  }
  std::string_view word = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return word;
}

// The first group of the host named `name`, or null.
const UserGroup* FindGroup(const SharedList<UserGroup>& groups, std::string_view name) {
  for (const UserGroup& group : groups) {
    if (EqualsNoCase(TextOf(group.name), name)) {
      return &group;
    }
  }
  return nullptr;
}

// The credentials of a Basic token, decoded exactly into `out`: the whole token must be base64,
// with at most the padding its length calls for, and the decoded text must hold no zero byte (a
// password cut at one would match a shorter one). Returns the decoded length, or -1.
int DecodeCredentials(std::string_view token, std::span<char> out) {
  size_t n = 0;
  while (n < token.size() && Base64Value(token[n]) >= 0) {
    ++n;
  }
  std::string_view padding = token.substr(n);
  const size_t tail = n % 4;
  if (tail == 1 || padding.size() > 2 || padding.find_first_not_of('=') != std::string_view::npos ||
      (!padding.empty() && (n + padding.size()) % 4 != 0)) {
    return -1;
  }
  if (DecodeBase64(token.substr(0, n), out) < 0) {
    return -1;
  }
  const size_t length = n / 4 * 3 + (tail > 1 ? tail - 1 : 0);
  if (std::memchr(out.data(), '\0', length) != nullptr) {
    return -1;
  }
  return static_cast<int>(length);
}

}  // namespace

int DecodeBase64(std::string_view text, std::span<char> out) {
  size_t n = 0;
  while (n < text.size() && Base64Value(text[n]) >= 0) {
    ++n;
  }
  // Each full group of four gives three bytes; a tail of two gives one, of three two, of one none.
  size_t tail = n % 4;
  size_t decoded = n / 4 * 3 + (tail > 1 ? tail - 1 : 0);
  if (decoded + 1 > out.size()) {
    if (!out.empty()) {
      out[0] = '\0';
    }
    return -1;
  }
  size_t written = 0;
  uint32_t bits = 0;
  int bit_count = 0;
  for (size_t i = 0; i + (tail == 1 ? 1 : 0) < n; ++i) {
    bits = bits << 6 | static_cast<uint32_t>(Base64Value(text[i]));
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out[written++] = static_cast<char>(bits >> bit_count & 0xff);
    }
  }
  out[written] = '\0';
  return static_cast<int>((n + 3) / 4 * 3);
}

namespace {

// Whether the request's Basic credentials match a member that `members_of(group name, user name,
// try_member)` offers for one of `group_names`: it calls `try_member(member)` for the candidates
// of that group in list order until one returns true, and returns whether one did.
template <typename MembersOf>
bool MatchCredentials(HttpRequest& request, const SharedList<std::string>& group_names,
                      MembersOf members_of) {
  if (request.authorization == nullptr) {
    return false;
  }
  std::string_view rest(request.authorization);
  std::string_view scheme = NextAuthWord(rest);
  std::string_view encoded = NextAuthWord(rest);
  if (!EqualsNoCase(scheme, "basic") || encoded.empty()) {
    return false;  // "digest" and every other scheme are never verified
  }
  if (!NextAuthWord(rest).empty()) {
    return false;  // a Basic value is one token: nothing may follow it
  }
  char decoded[kMaxCredentials + 1];
  const int decoded_length = DecodeCredentials(encoded, decoded);
  bool matched = false;
  // Not exactly base64, a zero byte inside, or longer than any credentials: nobody.
  if (decoded_length >= 0) {
    std::string_view credentials(decoded, static_cast<size_t>(decoded_length));
    const size_t colon = credentials.find(':');
    if (colon != std::string_view::npos) {
      const std::string_view user = credentials.substr(0, colon);
      const std::string_view password = credentials.substr(colon + 1);
      auto try_member = [&](const GroupMember& member) {
        if (!EqualsNoCase(member.user, user) || !PasswordMatches(member.password, password)) {
          return false;
        }
        if (request.user == nullptr || request.user[0] == '\0') {
          // The configuration outlives the request, and modules read the name as configured.
          request.user = const_cast<char*>(member.user.c_str());
        }
        return true;
      };
      for (const std::string& name : group_names) {
        if (members_of(name, user, try_member)) {
          matched = true;
          break;
        }
      }
    }
  }
  // The clear credentials leave no copy on the stack.
  explicit_bzero(decoded, sizeof decoded);
  return matched;
}

}  // namespace

bool AuthenticateRequest(HttpRequest& request, const SharedList<std::string>& group_names,
                         const SharedList<UserGroup>& groups) {
  return MatchCredentials(request, group_names,
                          [&groups](std::string_view name, std::string_view, auto& try_member) {
                            const UserGroup* group = FindGroup(groups, name);
                            if (group == nullptr) {
                              return false;
                            }
                            for (const GroupMember& member : group->members) {
                              if (try_member(member)) {
                                return true;
                              }
                            }
                            return false;
                          });
}

bool AuthenticateRequest(HttpRequest& request, const SharedList<std::string>& group_names,
                         const UserGroupIndex& groups) {
  return MatchCredentials(
      request, group_names,
      [&groups](std::string_view name, std::string_view user, auto& try_member) {
        // Only the members of that name: the index leaves the group's other members aside.
        for (const GroupMember* member : groups.Members(name, user)) {
          if (try_member(*member)) {
            return true;
          }
        }
        return false;
      });
}

}  // namespace vellod
