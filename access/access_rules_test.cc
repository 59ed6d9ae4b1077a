/*
 * Tests the directory walk, the loading of header and footer texts and the address lists against
 * hosts built in code with TestHost, whose lists are given in walk order. Each walk case folds a
 * fresh copy of its path and starts the out-parameter at a local sentinel, so a control left
 * untouched can be told apart from one that was set. Each case then compares the verdict, the
 * control's name and the folded path. The text tests write their files into a temporary directory
 * and count the messages MessageCapture records, including the system error ReadConfigText writes
 * before message 1207.
 */
#include "access/access_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "access/access_test_util.h"
#include "config/config_test_util.h"
#include "http/client_connection.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

constexpr int kAllowed = kAccessAllowed;
constexpr int kNeedsAuth = kAccessNeedsAuthentication;
constexpr int kForbidden = kAccessForbidden;

// One host with controls for every rule of the walk; entries in walk order (newest first).
class DirectoryWalkTest : public testing::Test {
 protected:
  DirectoryWalkTest() {
    DirControl& root = host_.AddControl({"root", kMethodPut});
    DirControl& docs = host_.AddControl({"docs", kMethodPost});
    DirControl& data = host_.AddControl({"data"});
    DirControl& inner = host_.AddControl({"inner", 0, {"admins"}});
    DirControl& team = host_.AddControl({"team", 0, {"staff"}});
    DirControl& secret = host_.AddControl({"private", 0, {"nosuch", "staff"}});
    DirControl& nets =
        host_.AddControl({"nets", 0, {}, {Rule(10, 1, 2, 3)}, {Rule(10, 1, 255, 255)}});
    DirControl& lan = host_.AddControl({"lan", 0, {}, {Rule(127, 0, 0, 1)}});
    DirControl& guarded = host_.AddControl({"guarded", kMethodGet});
    // The first pair heads the walk, so "/team/inner" is tested before "/team": for /team/inner/x
    // the walk ends at inner's groups, and team's are never asked. "/guarded/" ends in "/", so it
    // covers /guarded/x.html (directory "/guarded/") but not /guarded (directory "/").
    host_.Bind({{"/", &root},
                {"/doc", &docs},
                {"/data", &data},
                {"/team/inner", &inner},
                {"/team", &team},
                {"/private", &secret},
                {"/nets", &nets},
                {"/lan", &lan},
                {"/guarded/", &guarded}});
    // The group is stored as "Staff" while the controls name "staff", so a match shows that group
    // names are compared without regard to case.
    host_.AddGroup("Staff", {{"alice", "secret"}, {"bob", "pa:ss"}});
    host_.AddGroup("admins", {{"root", "toor"}});
  }

  TestHost host_;
};

TEST_F(DirectoryWalkTest, VerdictControlAndPath) {
  struct Case {
    const char* path;
    uint8_t method;
    const char* credentials;  // null: no Authorization header
    uint32_t peer;
    int verdict;
    const char* control;  // null: the out-parameter is left as it was
    const char* path_after;
  };
  const uint32_t kHome = AddressOf(127, 0, 0, 1);
  // Traced: "/documents/x.html" has directory "/documents/", which both "/" and "/doc" begin, so
  // root's and docs' exclusions both apply and docs is final. "noslash" has directory "/", so only
  // root matches. "/privatex/y" has directory "/privatex/", which "/private" begins.
  const Case kCases[] = {
      {"/a//b///c.html", kHttpGet, nullptr, kHome, kAllowed, "root", "/a/b/c.html"},
      {"/index.html", kHttpGet, nullptr, kHome, kAllowed, "root", "/index.html"},
      {"/", kHttpGet, nullptr, kHome, kAllowed, "root", "/"},
      {"//x", kHttpGet, nullptr, kHome, kAllowed, "root", "/x"},
      {"noslash", kHttpGet, nullptr, kHome, kAllowed, "root", "noslash"},
      // A plain prefix: an entry for /doc governs /documents.
      {"/documents/x.html", kHttpGet, nullptr, kHome, kAllowed, "docs", "/documents/x.html"},
      {"/documents/x.html", kHttpPost, nullptr, kHome, kForbidden, nullptr, "/documents/x.html"},
      // Every matching entry's exclusions count, not only the final one's.
      {"/data/f", kHttpPut, nullptr, kHome, kForbidden, nullptr, "/data/f"},
      {"/data/f", kHttpGet, nullptr, kHome, kAllowed, "data", "/data/f"},
      {"/data//f", kHttpPut, nullptr, kHome, kForbidden, nullptr, "/data/f"},
      // Prefixes are compared without regard to case; unknown group names are skipped.
      {"/Private/x", kHttpGet, nullptr, kHome, kNeedsAuth, nullptr, "/Private/x"},
      {"/Private/x", kHttpGet, "alice:secret", kHome, kAllowed, "private", "/Private/x"},
      {"/privatex/y", kHttpGet, nullptr, kHome, kNeedsAuth, nullptr, "/privatex/y"},
      {"/private/x", kHttpGet, "alice:wrong", kHome, kNeedsAuth, nullptr, "/private/x"},
      // The walk stops at the first control with groups: its verdict is final.
      {"/team/inner/x", kHttpGet, "alice:secret", kHome, kNeedsAuth, nullptr, "/team/inner/x"},
      {"/team/inner/x", kHttpGet, "root:toor", kHome, kAllowed, "inner", "/team/inner/x"},
      {"/team/x", kHttpGet, "alice:secret", kHome, kAllowed, "team", "/team/x"},
      // An earlier entry's exclusion refuses before any group is asked.
      {"/team/x", kHttpPut, "alice:secret", kHome, kForbidden, nullptr, "/team/x"},
      // With a deny list the allow list is not consulted.
      {"/nets/x", kHttpGet, nullptr, AddressOf(10, 1, 2, 3), kForbidden, nullptr, "/nets/x"},
      {"/nets/x", kHttpGet, nullptr, AddressOf(10, 1, 99, 7), kForbidden, nullptr, "/nets/x"},
      {"/nets/x", kHttpGet, nullptr, AddressOf(192, 168, 0, 1), kAllowed, "nets", "/nets/x"},
      {"/lan/x", kHttpGet, nullptr, AddressOf(10, 0, 0, 1), kForbidden, nullptr, "/lan/x"},
      {"/lan/x", kHttpGet, nullptr, kHome, kAllowed, "lan", "/lan/x"},
      // An entry written with a closing "/" guards the files of its own directory.
      {"/guarded/x.html", kHttpGet, nullptr, kHome, kForbidden, nullptr, "/guarded/x.html"},
      {"/guarded/sub/x", kHttpGet, nullptr, kHome, kForbidden, nullptr, "/guarded/sub/x"},
      {"/guarded", kHttpGet, nullptr, kHome, kAllowed, "root", "/guarded"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.path) + " method " + std::to_string(c.method));
    std::string path = c.path;
    // Kept in a local that outlives the call, since request.authorization only points into it.
    std::string authorization = c.credentials ? BasicAuthorization(c.credentials) : "";
    HttpRequest request{};
    request.method = c.method;
    request.authorization = c.credentials ? authorization.data() : nullptr;
    ClientConnection connection;
    connection.peer_address = c.peer;
    // A sentinel: any control that gets set differs from &untouched, while a refusal or a walk
    // with no match leaves it in place.
    DirControl untouched;
    DirControl* control = &untouched;

    int verdict =
        CheckDirectoryAccess(host_.Index(), path.data(), request, connection, control, host_.GroupIndex());

    EXPECT_EQ(verdict, c.verdict);
    if (c.control == nullptr) {
      EXPECT_EQ(control, &untouched);
    } else {
      // Fatal, so control->name is never read through the sentinel; a failure here also ends the
      // remaining cases.
      ASSERT_NE(control, &untouched);
      EXPECT_EQ(TextOf(control->name), c.control);
    }
    // The folded path stays in place whatever the verdict, refusals included.
    EXPECT_STREQ(path.c_str(), c.path_after);
  }
}

// ALICE matches member alice of Staff, and request.user ends up pointing at the configured
// lower-case name; the Authorization text is only read, so it compares equal afterwards.
TEST_F(DirectoryWalkTest, AuthenticationRecordsTheConfiguredUserName) {
  std::string path = "/private/x";
  std::string authorization = BasicAuthorization("ALICE:secret");
  HttpRequest request{};
  request.method = kHttpGet;
  request.authorization = authorization.data();
  ClientConnection connection;
  DirControl* control = nullptr;
  EXPECT_EQ(
      CheckDirectoryAccess(host_.Index(), path.data(), request, connection, control, host_.GroupIndex()),
      kAccessAllowed);
  ASSERT_NE(request.user, nullptr);
  EXPECT_STREQ(request.user, "alice");
  EXPECT_EQ(authorization, BasicAuthorization("ALICE:secret"));  // the header value is intact
}

// The control "only" excludes GET, so a match with it would forbid. The allowed verdicts therefore
// show that "/other" does not begin the directory "/a/". The first call shows that folding happens
// even with no entries.
TEST(DirectoryAccessTest, NoEntryOrNoPathAllowsWithoutAControl) {
  TestHost host;
  DirControl& only = host.AddControl({"only", kMethodGet});
  HttpRequest request{};
  request.method = kHttpGet;
  ClientConnection connection;
  DirControl* control = nullptr;
  std::string path = "/a//b";
  EXPECT_EQ(
      CheckDirectoryAccess(host.Index(), path.data(), request, connection, control, host.GroupIndex()),
      kAccessAllowed);
  EXPECT_EQ(control, nullptr);
  EXPECT_STREQ(path.c_str(), "/a/b");

  host.Bind({{"/other", &only}});
  EXPECT_EQ(
      CheckDirectoryAccess(host.Index(), path.data(), request, connection, control, host.GroupIndex()),
      kAccessAllowed);
  EXPECT_EQ(control, nullptr);
  // A null path is allowed before any folding or walk takes place.
  EXPECT_EQ(CheckDirectoryAccess(host.Index(), nullptr, request, connection, control, host.GroupIndex()),
            kAccessAllowed);
  EXPECT_EQ(control, nullptr);
}

class ControlTextsTest : public testing::Test {
 protected:
  TempDir dir_;
  ArgumentCatalogue catalogue_;
  MessageCapture capture_;
};

// The header is 11 characters ("<p>top</p>" plus a line feed). The missing footer is cleared in
// the first round, so later rounds do not read it again. Over three rounds one system error and
// one message 1207 are captured, with 1207 last and carrying the file's full name.
TEST_F(ControlTextsTest, LoadedOnceAndAMissingFileIsReportedOnce) {
  TestHost host;
  DirControl& control = host.AddControl({"texts"});
  control.header = dir_.Write("top.html", "<p>top</p>\n");
  std::string missing = dir_.path() + "/missing.html";
  control.footer = missing;
  host.Bind({{"/", &control}});

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::string path = "/x.html";
    HttpRequest request{};
    request.method = kHttpGet;
    ClientConnection connection;
    DirControl* found = nullptr;
    EXPECT_EQ(
        CheckDirectoryAccess(host.Index(), path.data(), request, connection, found, host.GroupIndex()),
        kAccessAllowed);
    EXPECT_EQ(found, &control);
    EXPECT_EQ(control.header, "<p>top</p>\n");
    EXPECT_EQ(control.header_length, 11);
    EXPECT_EQ(control.footer, "");
    EXPECT_EQ(control.footer_length, 0);
  }
  EXPECT_EQ(capture_.Count(kMsgSystemError), 1);
  std::vector<std::string> messages = Messages(capture_);
  ASSERT_EQ(capture_.Count(kMsgAccessFileMissing), 1);
  EXPECT_EQ(messages.back(), "1207 " + missing);
}

// "closed" excludes GET, so the request is refused before LoadControlTexts runs, and the header
// still holds the file name with a length of 0.
TEST_F(ControlTextsTest, RefusedRequestsLoadNothing) {
  TestHost host;
  DirControl& control = host.AddControl({"closed", kMethodGet});
  control.header = dir_.Write("top.html", "top");
  host.Bind({{"/", &control}});
  std::string path = "/x.html";
  HttpRequest request{};
  request.method = kHttpGet;
  ClientConnection connection;
  DirControl* found = nullptr;
  EXPECT_EQ(CheckDirectoryAccess(host.Index(), path.data(), request, connection, found, host.GroupIndex()),
            kAccessForbidden);
  EXPECT_EQ(control.header_length, 0);
  EXPECT_EQ(control.header, dir_.path() + "/top.html");
}

// Eight threads call LoadControlTexts on one control at once. text_lock serializes them, and after
// the first load both lengths are nonzero, so the others skip both files and no message may be
// captured.
TEST_F(ControlTextsTest, HandlersRacingForTheTextsLoadThemOnce) {
  DirControl control;
  control.header = dir_.Write("top.html", "header text");
  control.footer = dir_.Write("bottom.html", "footer text");
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&control] { LoadControlTexts(control); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  // A second load would have taken the text for a file name and dropped it with message 1207.
  EXPECT_EQ(control.header, "header text");
  EXPECT_EQ(control.footer, "footer text");
  EXPECT_EQ(control.footer_length, 11);
  EXPECT_TRUE(capture_.entries().empty());
}

TEST(MatchAddressListTest, OctetsMatchExactlyOr255MatchesAny) {
  struct Case {
    const char* name;
    std::vector<AddressRule> rules;
    uint32_t client;
    bool match;
  };
  const Case kCases[] = {
      {"empty list", {}, AddressOf(10, 1, 2, 3), false},
      {"same address", {Rule(10, 1, 2, 3)}, AddressOf(10, 1, 2, 3), true},
      {"last octet differs", {Rule(10, 1, 2, 3)}, AddressOf(10, 1, 2, 4), false},
      {"first octet differs", {Rule(10, 1, 2, 3)}, AddressOf(11, 1, 2, 3), false},
      {"10.1.255.255 admits 10.1.x.y", {Rule(10, 1, 255, 255)}, AddressOf(10, 1, 200, 7), true},
      {"10.1.255.255 refuses 10.2.x.y", {Rule(10, 1, 255, 255)}, AddressOf(10, 2, 1, 1), false},
      {"a later rule matches",
       {Rule(1, 2, 3, 4), Rule(127, 0, 0, 1)},
       AddressOf(127, 0, 0, 1),
       true},
      {"everything", {Rule(255, 255, 255, 255)}, AddressOf(8, 8, 4, 4), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SharedList<AddressRule> list;
    // Pushed in reverse so that the list runs in the order the case gives.
    for (auto it = c.rules.rbegin(); it != c.rules.rend(); ++it) {
      list.PushFront(*it);
    }
    EXPECT_EQ(MatchAddressList(list, c.client), c.match);
  }
}

}  // namespace
}  // namespace vellod
