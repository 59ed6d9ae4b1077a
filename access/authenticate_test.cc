/*
 * Tests the Basic credential check: base64 decoding into a bounded buffer, matching a decoded
 * "user:password" against members of named user groups, clear and crypt(3)-hashed passwords, and
 * the constant-time comparison. The fixture fills a TestHost with groups and drives
 * AuthenticateRequest() through a helper that turns a vector of group names into a SharedList and
 * confirms the authorization text is left unchanged. The last test checks that the host's group
 * index admits the same requests, and names the same member, as a walk of the groups.
 */
#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "access/access_rules.h"
#include "access/access_test_util.h"
#include "access/password_check.h"

namespace vellod {
namespace {

// Relies on DecodeBase64() ending `out` with a zero byte, as the buffer test checks; a decoded
// zero byte therefore cuts the returned text short.
std::string Decode(std::string_view text, int* result = nullptr) {
  char out[kMaxCredentials + 1];
  int count = DecodeBase64(text, out);
  if (result != nullptr) {
    *result = count;
  }
  return std::string(out);
}

// The expected counts are three per started group of four alphabet characters, not the bytes
// written: "YWJjZ" has five characters, so two groups and 6, though it decodes only "abc".
TEST(DecodeBase64Test, DecodesTheLeadingRunOfTheAlphabet) {
  struct Case {
    std::string text;
    std::string decoded;
    int result;
  };
  const Case kCases[] = {
      {"", "", 0},
      {"YWJj", "abc", 3},
      {"YWJjZA", "abcd", 6},    // two characters: one byte
      {"YWJjZA==", "abcd", 6},  // padding decodes to the same bytes
      {"YWJjZGU", "abcde", 6},  // three characters: two bytes
      {"YWJjZGU=", "abcde", 6},
      {"YWJjZ", "abc", 6},      // one character: nothing
      {"YWJj ZGVm", "abc", 3},  // white space ends the text
      {"YW\x80Jj", "a", 3},     // so does a byte of 128 and above
      {"YW=Jj", "a", 3},
      {"+/+/", "\xfb\xff\xbf", 3},
      {"!YWJj", "", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    int result = 0;
    EXPECT_EQ(Decode(c.text, &result), c.decoded);
    EXPECT_EQ(result, c.result);
  }
}

// Hands the decoder kMaxCredentials + 1 bytes of a larger area and checks that the 16 guard bytes
// behind them still hold '#'. Each 'Q' decodes to nonzero bytes, so strlen() counts every decoded
// byte.
TEST(DecodeBase64Test, NeverWritesPastItsBuffer) {
  struct Case {
    size_t characters;
    bool fits;
  };
  // 132 characters decode to 99 bytes, 133 as well (a lone last character gives nothing), 134 to
  // 100.
  const Case kCases[] = {{132, true}, {133, true}, {134, false}, {136, false}, {4000, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.characters);
    char area[kMaxCredentials + 1 + 16];
    std::memset(area, '#', sizeof area);
    std::string text(c.characters, 'Q');
    // On failure the decoder must return -1 and leave an empty text, which the else branch checks.
    int result = DecodeBase64(text, std::span<char>(area, kMaxCredentials + 1));
    if (c.fits) {
      EXPECT_GT(result, 0);
      EXPECT_EQ(std::strlen(area), kMaxCredentials);
    } else {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(area[0], '\0');
    }
    // The guard bytes must stay untouched whether or not the text fits.
    EXPECT_EQ(std::string(area + kMaxCredentials + 1, 16), std::string(16, '#'));
  }
}

// The crypt(3) hash of `password` with a setting made from fixed bytes for `prefix`.
std::string Hash(const char* prefix, const char* password) {
  // Fixed salt bytes make the setting, and so the hash, the same on every run; a count of 0 asks
  // crypt_gensalt_rn() for the method's default cost.
  const char kBytes[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  EXPECT_NE(crypt_gensalt_rn(prefix, 0, kBytes, sizeof kBytes, setting, sizeof setting), nullptr);
  // Value-initialised so that crypt_r() starts from a cleared work area.
  crypt_data data{};
  const char* hashed = crypt_r(password, setting, &data);
  EXPECT_NE(hashed, nullptr);
  // A real hash begins with its method's prefix, so this also catches the library falling back to
  // another method or to a failure token.
  EXPECT_TRUE(std::string(hashed).starts_with(prefix));
  return hashed;
}

class AuthenticateTest : public testing::Test {
 protected:
  // "staff" and "Staff" differ only in letter case; because "Staff" is added later, a lookup of
  // "STAFF" reaches it first and never reaches carol.
  AuthenticateTest() {
    // Groups are found newest first: "Staff" before "admins" before the second "staff".
    host_.AddGroup("staff", {{"carol", "shadowed"}});
    // "broken" stores a bare setting with no hash after it, so no supplied password should match
    // it.
    host_.AddGroup("admins", {{"yes", Hash("$y$", "yescrypt pw")},
                              {"sha512", Hash("$6$", "toor")},
                              {"sha256", Hash("$5$", "Toor")},
                              {"broken", "$6$"}});
    // "long:" plus its password is exactly kMaxCredentials characters; "longer:" plus its password
    // is one more.
    host_.AddGroup("Staff", {{"alice", "secret"},
                             {"bob", "pa:ss!"},
                             {"dollar", "$1$clear"},
                             {"long", std::string(kMaxCredentials - 5, 'p')},
                             {"longer", std::string(kMaxCredentials - 6, 'q')}});
  }

  // Signs in with `authorization` against the groups in `names`, in order, and reports the user
  // recorded on the request. A null `authorization` leaves the request's field null.
  bool Authenticate(const char* authorization, std::vector<std::string> names,
                    std::string* user = nullptr, char* preset_user = nullptr) {
    SharedList<std::string> group_names;
    // Walking backwards while pushing to the front leaves the list in the vector's order.
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      group_names.PushFront(*it);
    }
    // The request gets a pointer into this copy, so the check below sees any in-place change that
    // AuthenticateRequest() makes to the header text.
    std::string value = authorization != nullptr ? authorization : "";
    HttpRequest request{};
    request.authorization = authorization != nullptr ? value.data() : nullptr;
    // A non-null preset stands for a user that was set earlier in the request.
    request.user = preset_user;
    bool result = AuthenticateRequest(request, group_names, host_.groups);
    if (user != nullptr) {
      *user = request.user != nullptr ? request.user : "";
    }
    EXPECT_EQ(value, authorization != nullptr ? authorization : "");  // never changed
    return result;
  }

  TestHost host_;
};

TEST_F(AuthenticateTest, BasicCredentials) {
  struct Case {
    const char* name;
    std::string authorization;
    bool ok;
    const char* user;  // the recorded user on success
  };
  // 134 base64 characters decode to 100 bytes, one more than the buffer test allows.
  const std::string kHuge = "Basic " + std::string(134, 'Q');
  // "long:" and its password are 99 characters, "longer:" and its password 100.
  const std::string kLongest = BasicAuthorization("long:" + std::string(kMaxCredentials - 5, 'p'));
  const std::string kTooLong =
      BasicAuthorization("longer:" + std::string(kMaxCredentials - 6, 'q'));
  const Case kCases[] = {
      {"correct", BasicAuthorization("alice:secret"), true, "alice"},
      {"scheme in any case, tab", "bAsIc\t" + Base64("alice:secret"), true, "alice"},
      {"comma separated", "Basic," + Base64("alice:secret"), true, "alice"},
      {"user name in other case", BasicAuthorization("ALICE:secret"), true, "alice"},
      {"password in other case", BasicAuthorization("alice:SECRET"), false, nullptr},
      {"password too short", BasicAuthorization("alice:secre"), false, nullptr},
      {"password too long", BasicAuthorization("alice:secrets"), false, nullptr},
      {"colon inside the password", BasicAuthorization("bob:pa:ss!"), true, "bob"},
      {"split at the first colon", BasicAuthorization("bob:pa"), false, nullptr},
      {"no colon", BasicAuthorization("alicesecret"), false, nullptr},
      {"empty user and password", BasicAuthorization(":"), false, nullptr},
      {"padding left out", "Basic " + Base64("bob:pa:ss!").substr(0, 14), true, "bob"},
      {"no credentials", "Basic", false, nullptr},
      {"empty", "", false, nullptr},
      {"not base64", "Basic !!!!", false, nullptr},
      // Credentials are decoded exactly: a zero byte, bytes behind the base64 text, padding
      // that does not fit its length or a second word make a failed sign-in.
      {"zero byte and more bytes after the password",
       BasicAuthorization(std::string("alice:secret\0junk", 17)), false, nullptr},
      {"zero byte ending the password", BasicAuthorization(std::string("alice:secret\0", 13)),
       false, nullptr},
      {"junk behind the base64 text", BasicAuthorization("alice:secret") + "!junk", false,
       nullptr},
      {"a further word", BasicAuthorization("alice:secret") + " more", false, nullptr},
      {"padding that the length does not call for", BasicAuthorization("alice:secret") + "==",
       false, nullptr},
      {"three padding characters", "Basic " + Base64("bob:pa:ss!").substr(0, 14) + "===", false,
       nullptr},
      {"a lone character in the last group", BasicAuthorization("alice:secret") + "Q", false,
       nullptr},
      {"zero byte before the colon", BasicAuthorization(std::string("alice\0:secret", 13)), false,
       nullptr},
      {"longer than the buffer", kHuge, false, nullptr},
      {"99 characters", kLongest, true, "long"},
      {"100 characters", kTooLong, false, nullptr},
      {"digest", "Digest username=\"alice\", response=\"x\"", false, nullptr},
      {"digest with basic credentials", "Digest " + Base64("alice:secret"), false, nullptr},
      {"bearer", "Bearer " + Base64("alice:secret"), false, nullptr},
      {"clear password that looks like md5 crypt", BasicAuthorization("dollar:$1$clear"), true,
       "dollar"},
      {"first group of a name wins", BasicAuthorization("carol:shadowed"), false, nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string user;
    // "nosuch" names no group and is passed over; "STAFF" finds "Staff" despite the letter case.
    EXPECT_EQ(Authenticate(c.authorization.c_str(), {"nosuch", "STAFF"}, &user), c.ok);
    EXPECT_EQ(user, c.ok ? c.user : "");
  }
  // A request with no Authorization header at all is refused.
  EXPECT_FALSE(Authenticate(nullptr, {"staff"}));
}

TEST_F(AuthenticateTest, GroupsAreTriedInOrderAndOnlyNamedOnesCount) {
  // alice is a member of "Staff", not of "admins", so naming only "admins" refuses her; an unknown
  // or empty group list refuses everyone.
  EXPECT_FALSE(Authenticate(BasicAuthorization("alice:secret").c_str(), {"admins"}));
  EXPECT_FALSE(Authenticate(BasicAuthorization("alice:secret").c_str(), {"nosuch"}));
  EXPECT_FALSE(Authenticate(BasicAuthorization("alice:secret").c_str(), {}));
  // "staff" (found as "Staff") has no sha512 member, so the check goes on to "admins", the second
  // group named.
  EXPECT_TRUE(Authenticate(BasicAuthorization("sha512:toor").c_str(), {"staff", "admins"}));
  // A user name set earlier in the request stays.
  char preset[] = "earlier";
  std::string user;
  // Success does not replace a user that was already set on the request.
  EXPECT_TRUE(Authenticate(BasicAuthorization("alice:secret").c_str(), {"staff"}, &user, preset));
  EXPECT_EQ(user, "earlier");
}

TEST_F(AuthenticateTest, HashedPasswords) {
  struct Case {
    const char* credentials;
    bool ok;
  };
  // User names match in any letter case ("SHA256"), while hashed passwords must match exactly.
  // "broken" refuses both an empty password and its own stored setting text.
  const Case kCases[] = {
      {"yes:yescrypt pw", true}, {"yes:yescrypt PW", false}, {"yes:yescrypt p", false},
      {"sha512:toor", true},     {"sha512:Toor", false},     {"sha256:Toor", true},
      {"sha256:toor", false},    {"SHA256:Toor", true},      {"broken:", false},
      {"broken:$6$", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.credentials);
    EXPECT_EQ(Authenticate(BasicAuthorization(c.credentials).c_str(), {"admins"}), c.ok);
  }
}

// The embedded-zero cases show that lengths come from the string_view, not from a terminating
// zero. In {"a", "aaa"}, indexes past the end of `a` read a[0], so every XOR is zero and only the
// length mismatch makes the result false.
TEST(PasswordCheckTest, ConstantTimeEqualsIsExact) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case kCases[] = {
      {"", "", true},
      {"abc", "abc", true},
      {"abc", "abd", false},
      {"abc", "Abc", false},
      {"abc", "ab", false},
      {"ab", "abc", false},
      {"", "a", false},
      {"a", "", false},
      {"aaa", "a", false},
      {"a", "aaa", false},
      {std::string("a\0b", 3), std::string("a\0b", 3), true},
      {std::string("a\0b", 3), std::string("a\0c", 3), false},
      {std::string("a\0", 2), "a", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.a) + " vs " + testing::PrintToString(c.b));
    EXPECT_EQ(ConstantTimeEquals(c.a, c.b), c.equal);
  }
}

TEST(PasswordCheckTest, HashedFormsAreRecognisedByTheirPrefix) {
  EXPECT_TRUE(IsPasswordHash("$y$j9T$abc"));
  EXPECT_TRUE(IsPasswordHash("$6$salt$hash"));
  EXPECT_TRUE(IsPasswordHash("$5$salt$hash"));
  // "$1$" and "$2b$" are not among the recognised prefixes, so such stored texts are treated as
  // clear passwords, as the last line shows.
  EXPECT_FALSE(IsPasswordHash("$1$salt$hash"));
  EXPECT_FALSE(IsPasswordHash("$2b$10$hash"));
  EXPECT_FALSE(IsPasswordHash("y$"));
  EXPECT_FALSE(IsPasswordHash(""));
  EXPECT_TRUE(PasswordMatches("$1$salt$hash", "$1$salt$hash"));  // a clear password
}

}  // namespace
}  // namespace vellod

namespace vellod {
namespace {

// The index of the groups signs in exactly whom the walk of the groups signs in, and names the
// same member: many groups whose names and users repeat in other cases, members of one name with
// different passwords, group lists naming missing groups.
TEST(AuthenticateRequestTest, TheIndexOfTheGroupsAgreesWithTheirWalk) {
  TestHost host;
  // Group names alternate "team" and "TEAM" with g % 25, so numbers repeat: g = 3 gives "TEAM3"
  // and g = 28 gives "team3". Within one group, user names repeat through (g + m) % 9, and their
  // passwords differ through (g * m) % 5.
  for (int g = 0; g < 40; ++g) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int m = 0; m < 12; ++m) {
      const std::string user = (m % 3 == 0 ? "USER" : "user") + std::to_string((g + m) % 9);
      members.emplace_back(user, "pw" + std::to_string((g * m) % 5));
    }
    const std::string name = (g % 2 == 0 ? "team" : "TEAM") + std::to_string(g % 25);
    host.AddGroup(name.c_str(), members);
  }
  const UserGroupIndex index = host.GroupIndex();
  SharedList<std::string> names;
  // Each PushFront() goes to the front, so the list is tried in reverse: team24, Team12, nosuch,
  // team3.
  for (const char* name : {"team3", "nosuch", "Team12", "team24"}) {
    names.PushFront(name);
  }
  int signed_in = 0;
  for (int u = 0; u < 10; ++u) {
    for (int p = 0; p < 6; ++p) {
      // u = 9 is never a member name and "pw5" is never a password, so some credentials must fail
      // on both paths.
      const std::string credentials = "User" + std::to_string(u) + ":pw" + std::to_string(p);
      SCOPED_TRACE(credentials);
      const std::string authorization = BasicAuthorization(credentials);
      HttpRequest walked{};
      HttpRequest indexed{};
      // The request field takes a non-const pointer, so the const_cast is needed to point it at
      // the std::string's text.
      walked.authorization = const_cast<char*>(authorization.c_str());
      indexed.authorization = const_cast<char*>(authorization.c_str());
      const bool admitted = AuthenticateRequest(indexed, names, index);
      EXPECT_EQ(admitted, AuthenticateRequest(walked, names, host.groups));
      // EXPECT_EQ compares these char pointers by address, so both paths must point at the very
      // same stored member name.
      EXPECT_EQ(indexed.user, walked.user);  // the same configured member
      signed_in += admitted ? 1 : 0;
    }
  }
  // The bounds show that the case mix both admits and refuses, so agreement does not hold only
  // because every request failed or every request succeeded.
  EXPECT_GT(signed_in, 5);  // the cases sign some in and keep others out
  EXPECT_LT(signed_in, 50);
}

}  // namespace
}  // namespace vellod
