/*
 * Runs DispatchRequest against a temporary document root and a socket pair, then checks what the
 * client end received: path normalisation, the escaped 404 page, redirects, host address rules,
 * module and alias choice, cookie sessions and a failed send. FindRedirect and ParseParameters are
 * also tested on their own. The fixture's Dispatch builds a fresh request for each call, but
 * host_, slot_ and connection_ keep their state across calls in a test. Tests that need redirect
 * rules or directory controls add them to host_ and call IndexConfiguration before dispatching.
 */
#include "response/dispatch_request.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "access/session_table.h"
#include "access/sessions.h"
#include "base/text.h"
#include "config/server_config.h"
#include "http/client_connection.h"
#include "platform/files.h"
#include "response/file_cache.h"
#include "response/reply_test_support.h"
#include "response/serve_file.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

// A host whose document root holds a few files, answering through a socket pair.
class DispatchRequestTest : public ::testing::Test {
 protected:
  DispatchRequestTest() : table_(InstalledTable("vellod-test")) {
    host_.server_name = std::make_shared<ServerName>();
    host_.server_name->servername = "www.example.test";
    host_.reply_prefix = BuildReplyPrefix("vellod-test");
    CopyText(host_.doc_root, root_.path());
    host_.default_file = {"index.html"};
    connection_.port = 8080;
    // The connection already has an address, so Run does not call ResolvePeer for it.
    // HostAddressRules shows that this address matches its `self` rule.
    connection_.peer_address = 0x0100007f;
    // The connection gets its own duplicate of the server end. Dispatch gives it a new duplicate
    // each time it replaces pair_.
    connection_.socket.Reset(::dup(pair_.server.get()));
    slot_.file_cache = &cache_;
    std::filesystem::create_directories(root_.path() + "/dir");
    Write("/a.html", "A");
    Write("/a+b.html", "plus");
    Write("/a b c.html", "blanks");
    Write("/b.html", "B");
    Write("/dir/index.html", "index");
  }

  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteWholeFile(root_.path() + name, bytes).ok());
  }

  // Dispatches a request for `target` and returns what the client receives.
  std::string Dispatch(const std::string& target, uint8_t method = kHttpGet) {
    // request_.uri points into buffer_. Run cuts the query at '?' and relies on the zero that
    // std::string keeps after its text to end the query. The normalised path is copied into the
    // slot's request_path.
    buffer_ = target;
    request_ = HttpRequest{};
    request_.method = method;
    request_.uri = buffer_.data();
    request_.http11 = 1;
    request_.keep_alive = 1;
    result_ = DispatchRequest(host_, pair_.server.get(), request_, reply_area_, sizeof reply_area_,
                              slot_, connection_);
    // DispatchRequest has returned before this read, so the whole reply is already in the socket.
    // A new pair then keeps the next reply from mixing with this one.
    std::string reply = pair_.ReadAll();
    pair_ = SocketPair();
    connection_.socket.Reset(::dup(pair_.server.get()));
    return reply;
  }

  int StatusOf(const std::string& reply) {
    // For "HTTP/1.1 404 ..." the status code is the three characters from offset 9. A reply of 12
    // bytes or fewer gives 0.
    return reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
  }

  ServiceTable table_;
  TempDir root_;
  FileCache cache_;
  SocketPair pair_;
  ServerConfig host_;
  TestHandlerContext slot_;
  ClientConnection connection_;
  std::string buffer_;
  HttpRequest request_{};
  char reply_area_[kReplyReserve * 4];
  int result_ = 0;
};

// "/a+b.html" stays literal because the path has no escapes and is never decoded. "/a+b%20c.html"
// has escapes, so DecodeUrl turns it into "/a b c.html". "/%2e%2e/a.html" decodes to "/../a.html",
// is scanned again and is refused 403. "/a%00.html" decodes to a string whose strlen is shorter
// than DecodeUrl's count, so it is refused 400. "a.html" has no leading "/" and is refused 404.
TEST_F(DispatchRequestTest, PathsAreNormalisedBeforeTheyAreServed) {
  struct Case {
    std::string target;
    int status;
    const char* body;  // the served file's content, for 200
  } cases[] = {
      {"/a.html", 200, "A"},
      {"http://www.example.test/a.html", 200, "A"},
      {"HTTP://www.example.test/a.html?x=1", 200, "A"},
      {"http://www.example.test", 404, nullptr},  // no path: stays as it is, found nowhere
      {"/a.html?q=../../etc", 200, "A"},
      {"/dir/../a.html", 200, "A"},
      {"/./dir/./../b.html", 200, "B"},
      {"/a+b.html", 200, "plus"},
      {"/a+b%20c.html", 200, "blanks"},
      {"/%61.html", 200, "A"},
      {"/dir/", 200, "index"},
      {"/../a.html", 403, nullptr},
      {"/%2e%2e/a.html", 403, nullptr},
      {"/dir/..%2f..%2fa.html", 403, nullptr},
      {"/a%00.html", 400, nullptr},
      {"/" + std::string(259, 'x'), 404, nullptr},  // 260 characters still pass
      {"/" + std::string(260, 'x'), 414, nullptr},
      {"a.html", 404, nullptr},
  };
  // Each case uses a fresh request, so status, reply_bytes and client_address reflect only that
  // dispatch. A refusal fills these fields through TakeConnectionFacts and Refuse.
  for (const Case& c : cases) {
    std::string reply = Dispatch(c.target);
    EXPECT_EQ(StatusOf(reply), c.status) << c.target << "\n" << reply;
    EXPECT_EQ(request_.status, c.status) << c.target;
    EXPECT_EQ(request_.reply_bytes, static_cast<int>(reply.size())) << c.target;
    // Its log line names the client, whichever step refused it.
    EXPECT_EQ(request_.client_address, 0x0100007fu) << c.target;
    if (c.body != nullptr) {
      EXPECT_EQ(BodyOf(reply), c.body) << c.target;
    }
  }
}

// A target of a query alone asks for the root: never for the file beside the document root whose
// name is the root's followed by a default name.
TEST_F(DispatchRequestTest, ATargetOfAQueryAloneStaysUnderTheRoot) {
  // This file is what the document root joined with "index.html" without a "/" would name. Serving
  // it would show that an empty path had been mapped as it stands.
  const std::string beside = root_.path() + "index.html";
  ASSERT_TRUE(WriteWholeFile(beside, "outside").ok());
  Write("/index.html", "root index");
  std::string reply = Dispatch("?x=1");
  std::filesystem::remove(beside);
  EXPECT_EQ(StatusOf(reply), 200);
  EXPECT_EQ(BodyOf(reply), "root index");
  EXPECT_EQ(std::string(request_.file_path).rfind(root_.path() + "/", 0), 0u) << request_.file_path;
}

TEST_F(DispatchRequestTest, TheMissingPathIsEscapedInThe404Page) {
  // Run cuts the query before the path is used, so "<script>" never reaches the page. The escaped
  // path is measured for Content-Length.
  std::string reply = Dispatch("/a<b>&\"c\".html?q=<script>");
  EXPECT_EQ(StatusOf(reply), 404);
  std::string body = BodyOf(reply);
  EXPECT_NE(body.find("<code>/a&lt;b&gt;&amp;&quot;c&quot;.html</code>"), std::string::npos)
      << body;
  EXPECT_EQ(body.find("script"), std::string::npos);
  EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(request_.server_port, 8080);
  EXPECT_STREQ(request_.server_name, "www.example.test");
  EXPECT_EQ(request_.client_address, 0x0100007fu);
}

TEST_F(DispatchRequestTest, RedirectRulesMatchTheDirectoryPart) {
  // The rule "old" is compared without regard to case against the start of the directory part. So
  // "OLDstuff" matches, while "/old" has no directory part and falls through to 404.
  host_.redirect.PushFront(Redirect{"old", "/new.html"});
  IndexConfiguration(host_);
  for (const char* target : {"/old/page.html", "/OLDstuff/x", "/old/deeper/y.html"}) {
    std::string reply = Dispatch(target);
    EXPECT_EQ(StatusOf(reply), 302) << target;
    EXPECT_EQ(HeaderValue(reply, "Location"), "/new.html") << target;
    EXPECT_EQ(request_.keep_alive, 1);  // a redirect keeps the connection
  }
  EXPECT_EQ(StatusOf(Dispatch("/old")), 404);
  EXPECT_EQ(StatusOf(Dispatch("/a.html")), 200);
}

TEST_F(DispatchRequestTest, HostAddressRules) {
  // With this rule order, the deny list is checked before the allow list, and an allow list that
  // is not empty must name the client.
  AddressRule self{{127, 0, 0, 1}};
  AddressRule other{{10, 255, 255, 255}};
  struct Case {
    bool deny_self, allow_self, allow_other;
    int status;
  } cases[] = {
      {true, true, false, 403},   // the deny list wins even when the allow list names it too
      {false, false, true, 403},  // an allow list that does not name the client
      {false, true, false, 200},
      {false, false, false, 200},  // no lists
  };
  for (const Case& c : cases) {
    host_.deny = {};
    host_.allow = {};
    if (c.deny_self) host_.deny.PushFront(self);
    if (c.allow_self) host_.allow.PushFront(self);
    if (c.allow_other) host_.allow.PushFront(other);
    EXPECT_EQ(StatusOf(Dispatch("/a.html")), c.status);
  }
}

TEST_F(DispatchRequestTest, ModulesWithoutTheirHostAnswerByKind) {
  // The service "svc" is found by the first segment of the path. The servlet is found by the "cgi"
  // extension. The test expects 405 from the service and 500 from the servlet.
  auto modules = std::make_shared<NameTable<ModuleEntry>>(10);
  auto extensions = std::make_shared<NameTable<ModuleEntry>>(10);
  ModuleEntry service;
  service.kind = 'c';
  ModuleEntry servlet;
  servlet.kind = 's';
  modules->Insert("svc", &service);
  extensions->Insert("cgi", &servlet);
  host_.module_table = modules;
  host_.extension_table = extensions;

  EXPECT_EQ(StatusOf(Dispatch("/svc/run")), 405);
  EXPECT_EQ(request_.status, 405);
  EXPECT_EQ(StatusOf(Dispatch("//svc//run")), 405);  // folded before the module is chosen
  EXPECT_EQ(StatusOf(Dispatch("/x/../svc/run")), 405);
  // The extension is read from the last "." up to the next "/". Here that is "cgi", and path_info
  // is left pointing at "/extra/more".
  std::string reply = Dispatch("/tools/a.cgi/extra/more");
  EXPECT_EQ(StatusOf(reply), 500);
  ASSERT_NE(request_.path_info, nullptr);
  EXPECT_STREQ(request_.path_info, "/extra/more");
  EXPECT_EQ(StatusOf(Dispatch("/a.html")), 200);
}

TEST_F(DispatchRequestTest, RulesJudgeTheRequestedPathBeforeAnAliasIsCut) {
  auto extensions = std::make_shared<NameTable<ModuleEntry>>(10);
  ModuleEntry servlet;
  servlet.kind = 's';
  extensions->Insert("cgi", &servlet);
  host_.extension_table = extensions;
  host_.alias_table = std::make_shared<NameTable<AliasEntry>>(10);
  AliasEntry scripts{"scripts", root_.path() + "/dir"};
  host_.alias_table->Insert("scripts", &scripts);
  DirControl closed;
  closed.exclude = kMethodGet;
  // The closed control excludes GET under "/scripts". It must refuse the request before the alias
  // segment is cut from the path.
  host_.dir_access.PushFront(DirAccess{"/scripts", &closed});
  IndexConfiguration(host_);

  EXPECT_EQ(StatusOf(Dispatch("/scripts/run.cgi")), 403);
  // The slashes are folded before the rules run. The test expects the capitalised segment to be
  // refused too.
  EXPECT_EQ(StatusOf(Dispatch("/Scripts//run.cgi")), 403);
  EXPECT_EQ(StatusOf(Dispatch("/other/run.cgi")), 500);  // reaches its (missing) module
}

TEST_F(DispatchRequestTest, ACookieFindsItsSessionForTheConnection) {
  SessionTable sessions;
  std::atomic<int> generation{17};
  slot_.sessions = &sessions;
  slot_.generation = &generation;
  ClientConnection owner;
  HttpRequest made{};
  made.session_id = 7;
  const int key = NewSessionKey();
  made.session_key = key;
  // FinishModuleSession files session 7 under `key` for another connection. The cookies below name
  // it by id, generation and key.
  FinishModuleSession(sessions, owner, made, key);  // a module started session 7

  // The token carries the slot's current generation, 17, so only a cookie with this id, generation
  // and key finds session 7.
  const std::string token = "qorsess=7-17-" + std::to_string(key);
  struct Case {
    std::string cookie;
    int session;
  } cases[] = {
      {"theme=dark; " + token + "; lang=en", 7},
      {"qorsess=7-16-" + std::to_string(key), 0},  // another generation
      {"qorsess=7-17-" + std::to_string(key + 1), 0},
      {"qorsess=7-17", 0},
  };
  for (const Case& c : cases) {
    // Starting each case at 99 shows that a cookie which finds no session sets the connection's
    // session to 0.
    connection_.session_id = 99;
    // request_.cookie takes a char*, so each case gets its own writable copy.
    std::string cookie = c.cookie;
    buffer_ = "/a.html";
    request_ = HttpRequest{};
    request_.method = kHttpGet;
    request_.uri = buffer_.data();
    request_.cookie = cookie.data();
    request_.keep_alive = 1;
    DispatchRequest(host_, pair_.server.get(), request_, reply_area_, sizeof reply_area_, slot_,
                    connection_);
    EXPECT_EQ(connection_.session_id, c.session) << c.cookie;
  }
  // A request without a cookie leaves the connection's session as it was.
  connection_.session_id = 7;
  // Without a cookie, Run never calls FindSession.
  Dispatch("/a.html");
  EXPECT_EQ(connection_.session_id, 7);
  // `sessions` and `generation` are local to the test body, so the slot must not keep pointing at
  // them.
  slot_.sessions = nullptr;
  slot_.generation = nullptr;
}

TEST_F(DispatchRequestTest, AFailedSendEndsTheRequestWithMinusOneOrClosesIt) {
  // Closing the client end makes the 404 send fail. DispatchRequest catches SendFailure and clears
  // keep_alive.
  pair_.client.Reset();
  buffer_ = "/gone";
  request_.uri = buffer_.data();
  request_.keep_alive = 1;
  DispatchRequest(host_, pair_.server.get(), request_, reply_area_, sizeof reply_area_, slot_,
                  connection_);
  EXPECT_EQ(request_.keep_alive, 0);
  EXPECT_EQ(slot_.stats.replies.load(), 0);
}

// "doc" is pushed last, so it is newest and matches "/docs/a.html" before "docs" does.
// "/other/docs/a" has the directory part "other/docs", which starts with neither rule.
TEST(FindRedirectTest, NewestRuleFirstAndNoMatchOnTheLastSegment) {
  SharedList<Redirect> rules;
  rules.PushFront(Redirect{"docs", "/first"});
  rules.PushFront(Redirect{"doc", "/second"});
  const RedirectIndex index(rules);
  EXPECT_STREQ(FindRedirect(index, "/docs/a.html"), "/second");
  EXPECT_EQ(FindRedirect(index, "/docs"), nullptr);
  EXPECT_EQ(FindRedirect(index, "/other/docs/a"), nullptr);
  EXPECT_EQ(FindRedirect(index, ""), nullptr);
}

TEST(ParseParametersTest, PairsAreCutInPlaceAndValuesDecoded) {
  // "a", "name" and "empty" are parsed. "broken" has no "=", so parsing ends there and "c=3" is
  // never reached. The "+" and the percent escapes in the value are decoded.
  char query[] = "&a=1&name=J%C3%BCrgen+X&empty=&broken&c=3";
  char area[512];
  HttpRequest request{};
  request.query = query;
  request.reply = area;
  request.reply_room = sizeof area;
  ParseParameters(request);
  ASSERT_EQ(request.param_count, 3);
  EXPECT_STREQ(request.params[0].name, "a");
  EXPECT_STREQ(request.params[0].value, "1");
  EXPECT_STREQ(request.params[1].value, "J\xC3\xBCrgen X");
  EXPECT_STREQ(request.params[2].name, "empty");
  EXPECT_STREQ(request.params[2].value, "");
  EXPECT_GT(request.reply, area);
  EXPECT_EQ(request.reply_room, static_cast<int>(sizeof area - (request.reply - area)));
  EXPECT_EQ(request.reply[0], '\0');
}

TEST(ParseParametersTest, TheBodyIsCutAtItsLengthAndManyPairsStayInTheArea) {
  std::string body;
  for (int i = 0; i < 1000; ++i) {
    body += "k=v&";
  }
  body += "tail=1";
  char area[256];
  HttpRequest request{};
  request.body = body.data();
  // With a length of 8, only "k=v&k=v&" is read, giving two pairs and 8 bytes of text. The
  // 256-byte area is never passed.
  request.content_length = 8;  // "k=v&k=v&"
  request.reply = area;
  request.reply_room = sizeof area;
  ParseParameters(request);
  EXPECT_EQ(request.param_count, 2);
  EXPECT_EQ(request.param_text_length, 8);
  EXPECT_LE(request.reply, area + sizeof area);
}

}  // namespace
}  // namespace vellod
