/*
 * Tests for loading the canned reply table and for SendStatusReply() and SendChallenge(). The
 * loader is fed kTestTable from a temporary install directory, and its record order, header
 * layout, offsets and body texts are checked. ReadTextLine() and ExpandEscapes() are checked on
 * direct inputs. The StatusReplyTest fixture sends each reply over a socket pair using the
 * installed table, then compares the bytes read back, the returned length and the request's
 * keep_alive afterwards. Each Send() zeroes nothing else on the request, so cases that reuse
 * `request_` depend on the keep_alive value that Send() sets.
 */
#include "response/error_replies.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/client_connection.h"
#include "response/reply_test_support.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

// A table with the cases the installed one lacks: comments, short lines, a line before the first
// record, a record without status line, a code listed twice, a 403 without body and extra lines.
constexpr char kTestTable[] =
    "stray line before any record\r\n"
    "# a comment\n"
    "*200\n"
    "HTTP/1.1 200 OK\\r\\n\n"
    "okay\n"
    "*403\n"
    "HTTP/1.1 403 Forbidden\\r\\n\n"
    "*777\n"
    "*404\n"
    "HTTP/1.1 404 Gone Away\\r\\n\n"
    "*404\r\n"
    "HTTP/1.1 404 Not Found\\r\\nX-Extra: a\\\\b\\r\\n\r\n"
    "<p>\\tmissing: \n"
    "</p>\\n\n"
    "a further line of the record\n"
    "*500\n"
    "HTTP/1.1 500 Internal Server Error\\r\\n\n"
    "<p>failed</p>\n";

// Returns the value of the Date line in a record's header; every record of one load carries the
// same load time.
std::string DateOf(const ErrorReply& record) { return HeaderValue(record.header, "Date"); }

TEST(LoadErrorRepliesTest, BuildsHeadersNewestFirst) {
  TempDir dir;
  dir.Write("config/httperr.txt", kTestTable);
  std::unique_ptr<ErrorReplyTable> table = LoadErrorReplies(dir.path(), "vellod-test");
  ASSERT_NE(table, nullptr);

  // File order is 200, 403, 777, 404, 404, 500. The 777 record is popped when "*404" arrives while
  // it still waits for its status line, and reversing the rest gives 500, 404, 404, 403, 200. The
  // stray first line is ignored because no record is open yet (kNone).
  std::vector<int> codes;
  for (const ErrorReply& record : table->records) {
    codes.push_back(record.code);
  }
  // 777 has no status line and is left out; the later 404 is met first.
  EXPECT_EQ(codes, (std::vector<int>{500, 404, 404, 403, 200}));

  const ErrorReply* found = table->Find(404);
  ASSERT_NE(found, nullptr);
  std::string date = DateOf(*found);
  EXPECT_EQ(date.size(), 29u);
  // In the file, "a\\b" expands to a single backslash. The 404 gets "Connection: Close" because
  // BuildHeader picks Close for any code of 400 or more.
  EXPECT_EQ(found->header, "HTTP/1.1 404 Not Found\r\nX-Extra: a\\b\r\nDate: " + date +
                               "\r\nServer: vellod-test\r\nContent-Type: text/html\r\n"
                               "Content-Length:        \r\nConnection: Close    \r\n\r\n");
  // length_offset is the start of the Content-Length line plus 16, so stepping back 16 and taking
  // 17 bytes covers "Content-Length:" and the first two of its eight blanks.
  EXPECT_EQ(found->header.substr(found->length_offset - 16, 17), "Content-Length:  ");
  EXPECT_TRUE(found->has_prefix);
  // Only CR and LF are stripped from a line's end, so the trailing blank after the colon stays,
  // and the tab comes from the expanded "\t".
  EXPECT_EQ(found->prefix, "<p>\tmissing: ");
  EXPECT_TRUE(found->has_suffix);
  EXPECT_EQ(found->suffix, "</p>\n");

  const ErrorReply* ok = table->Find(200);
  ASSERT_NE(ok, nullptr);
  EXPECT_NE(ok->header.find("\r\nConnection: Keep-Alive\r\n\r\n"), std::string::npos);
  // "*403" follows "okay" directly, so the 200 record stops after its prefix and never gets a
  // suffix.
  EXPECT_EQ(ok->prefix, "okay");
  EXPECT_FALSE(ok->has_suffix);
  // The 403 record got its status line, then "*777" began a new record, so it has no body lines.
  EXPECT_FALSE(table->Find(403)->has_prefix);
  EXPECT_EQ(table->Find(777), nullptr);
}

TEST(LoadErrorRepliesTest, MissingFileSaysSoOnTheConsole) {
  TempDir dir;
  testing::internal::CaptureStdout();
  // The directory has no config/httperr.txt, so ReadWholeFile fails, the console line is printed
  // and no table is returned.
  std::unique_ptr<ErrorReplyTable> table = LoadErrorReplies(dir.path(), "vellod-test");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot open httperr.txt \n");
  EXPECT_EQ(table, nullptr);
}

// The installed table holds every status the server sends through it.
TEST(LoadErrorRepliesTest, InstalledTableHasEveryStatusTheServerSends) {
  std::unique_ptr<ErrorReplyTable> table = InstalledTable("vellod-test");
  ASSERT_NE(table, nullptr);
  for (int code : {200, 302, 304, 400, 401, 403, 404, 405, 414, 500, 501}) {
    SCOPED_TRACE(code);
    const ErrorReply* record = table->Find(code);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->header.rfind("HTTP/1.1 " + std::to_string(code) + " ", 0), 0u);
    // In the installed table, only 200 and 304 are expected to lack body lines.
    bool bodyless = code == 200 || code == 304;
    EXPECT_EQ(record->has_prefix, !bodyless);
  }
  // The table's 401 status line carries the WWW-Authenticate line itself, so it sits before the
  // Date line that BuildHeader appends.
  EXPECT_NE(table->Find(401)->header.find("\r\nWWW-Authenticate: Basic realm=\"vellod\"\r\nDate: "),
            std::string::npos);
}

TEST(ReadTextLineTest, SkipsCommentsAndShortLines) {
  std::string long_line(5000, 'x');
  // Tracing the input: "# comment" is a comment; "ab" and the empty line are two characters or
  // fewer; "\\tab" is four characters before expansion, so it passes the length check and becomes
  // tab+"ab"; "#" only counts at a line's start; "last" has no newline and is taken to the end.
  std::string text = "# comment\r\nab\n\r\n\\tab\r\nkeep #this\n" + long_line + "\nlast";
  std::string_view rest = text;
  std::string line;
  std::vector<std::string> lines;
  while (ReadTextLine(line, rest) == 0) {
    lines.push_back(line);
  }
  // A line longer than 4095 characters goes on as the next line.
  EXPECT_EQ(lines, (std::vector<std::string>{"\tab", "keep #this", std::string(4095, 'x'),
                                             std::string(905, 'x'), "last"}));
  EXPECT_EQ(ReadTextLine(line, rest), -1);
}

TEST(ExpandEscapesTest, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A backslash at the very end has no following character, so it is kept as it stands.
  constexpr Case kCases[] = {
      {"a\\nb", "a\nb"},  {"\\r\\n", "\r\n"}, {"\\tx", "\tx"},    {"two\\\\one", "two\\one"},
      {"\\q\\\"", "q\""}, {"end\\", "end\\"}, {"plain", "plain"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    std::string text = c.in;
    ExpandEscapes(text);
    EXPECT_EQ(text, c.out);
  }
}

// SendStatusReply() through a socket pair with the installed table.
class StatusReplyTest : public ::testing::Test {
 protected:
  // date_ is the load time shared by every record; replies built from the installed table are
  // expected to carry it.
  StatusReplyTest() : table_(InstalledTable("vellod-test")) {
    date_ = DateOf(*TestErrorReplies().get()->Find(500));
  }

  std::string Send(int status, const char* message, bool keep_alive, int room = kReplyReserve) {
    // keep_alive is set before every send because the reply may clear it, and the next case must
    // not inherit that.
    std::vector<char> area(static_cast<size_t>(room));  // exactly `room`: an overrun shows
    request_.keep_alive = keep_alive ? 1 : 0;
    result_ = SendStatusReply(&slot_, request_, pair_.server.get(), status, area.data(), room,
                              message, nullptr);
    return pair_.ReadAll();
  }

  const ErrorReply& Record(int code) const { return *TestErrorReplies().get()->Find(code); }

  ServiceTable table_;
  SocketPair pair_;
  TestHandlerContext slot_;
  HttpRequest request_{};
  std::string date_;
  int result_ = 0;
};

TEST_F(StatusReplyTest, RepliesWithBody) {
  struct Case {
    int status;
    const char* message;
    const char* status_line;
    const char* connection;
    bool keep_alive_after;
    const char* cache_control;
  };
  // 1200 is 200 plus kNoCacheFlag. The status 999 has no record, so it is answered from the 500
  // record.
  constexpr Case kCases[] = {
      // A refusal keeps the connection as any reply does: the request was framed whole.
      {404, "/missing/page.html", "HTTP/1.1 404 Not Found", "Keep-Alive", true, "(none)"},
      {1200, "<b>done</b>", "HTTP/1.1 200 OK", "Keep-Alive", true, "no-cache"},
      {999, nullptr, "HTTP/1.1 500 Internal Server Error", "Keep-Alive", true, "(none)"},
      {401, nullptr, "HTTP/1.1 401 Unauthorized", "Keep-Alive", true, "(none)"},
      {200, "", "HTTP/1.1 200 OK", "Keep-Alive", true, "(none)"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    pair_ = SocketPair();
    std::string reply = Send(c.status, c.message, true);
    EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.status_line);
    EXPECT_EQ(HeaderValue(reply, "Date"), date_);
    EXPECT_EQ(HeaderValue(reply, "Server"), "vellod-test");
    EXPECT_EQ(HeaderValue(reply, "Content-Type"), "text/html");
    EXPECT_EQ(HeaderValue(reply, "Connection"), c.connection);
    EXPECT_EQ(HeaderValue(reply, "Cache-Control"), c.cache_control);
    // Reducing modulo 1000 strips kNoCacheFlag, and 999 is mapped to 500 to pick the record whose
    // texts frame the body.
    const ErrorReply& record = Record(c.status % 1000 == 999 ? 500 : c.status % 1000);
    std::string body = BodyOf(reply);
    EXPECT_EQ(body, record.prefix + (c.message != nullptr ? c.message : "") + record.suffix);
    EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(request_.keep_alive != 0, c.keep_alive_after);
    EXPECT_EQ(result_, static_cast<int>(reply.size()));
  }
  // A reply to a request whose connection closes says so.
  pair_ = SocketPair();
  // With keep_alive false, the Connection line says close and keep_alive stays 0.
  EXPECT_EQ(HeaderValue(Send(404, "/x", false), "Connection"), "close");
  EXPECT_EQ(request_.keep_alive, 0);
  pair_ = SocketPair();
  EXPECT_NE(HeaderValue(Send(401, nullptr, true), "WWW-Authenticate"), "(none)");
}

TEST_F(StatusReplyTest, AChallengeNamesItsRealm) {
  struct Case {
    const char* realm;
    const char* header;
  } cases[] = {
      {"private", "Basic realm=\"private\""},
      {"a\"b\\c\r\nX: y", "Basic realm=\"abcX: y\""},
      {"", "Basic realm=\"vellod\""},  // no name: the table's realm
  };
  for (const Case& c : cases) {
    pair_ = SocketPair();
    std::vector<char> area(kReplyReserve);
    request_.keep_alive = 1;
    int sent = SendChallenge(&slot_, request_, pair_.server.get(), c.realm, area.data(),
                             static_cast<int>(area.size()), nullptr);
    std::string reply = pair_.ReadAll();
    EXPECT_EQ(sent, static_cast<int>(reply.size()));
    EXPECT_EQ(reply.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u);
    EXPECT_EQ(HeaderValue(reply, "WWW-Authenticate"), c.header) << c.realm;
    EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(BodyOf(reply).size()));
  }
}

TEST_F(StatusReplyTest, AReplyToHeadIsItsHeaderAlone) {
  request_.method = kHttpHead;
  std::string reply = Send(404, "/x", true);
  // A HEAD reply stops at the blank line, yet its Content-Length still announces the body a GET
  // would get.
  EXPECT_EQ(reply.find("\r\n\r\n") + 4, reply.size());
  EXPECT_NE(HeaderValue(reply, "Content-Length"), "0");
  EXPECT_EQ(result_, static_cast<int>(reply.size()));
}

TEST_F(StatusReplyTest, RedirectNeutralisesAHostileLocation) {
  const char* hostile = "/dir/\r\nSet-Cookie: a=b\"><script>x</script> y";
  std::string reply = Send(302, hostile, true);
  std::string head = reply.substr(0, reply.find("\r\n\r\n") + 4);
  // The Location line is the last header line and carries no line break of its own.
  std::string location = "/dir/%0D%0ASet-Cookie: a=b\"><script>x</script> y";
  // 14 is the length of "Location: " (10) plus the closing "\r\n\r\n" (4).
  EXPECT_EQ(head.substr(head.size() - location.size() - 14), "Location: " + location + "\r\n\r\n");
  EXPECT_EQ(head.find("\r\nSet-Cookie"), std::string::npos);
  EXPECT_EQ(HeaderValue(reply, "Connection"), "Keep-Alive");
  EXPECT_EQ(request_.keep_alive, 1);

  // In the body, blank, "=", quote, "<" and ">" become entities, while the CR LF keeps its
  // percent-encoding from the header step.
  std::string escaped =
      "/dir/%0D%0ASet-Cookie:&#32;a&#61;b&quot;&gt;&lt;script&gt;x&lt;/script&gt;&#32;y";
  std::string body = BodyOf(reply);
  EXPECT_EQ(body, Record(302).prefix + "<a href=" + escaped + ">" + escaped + "</a>" +
                      Record(302).suffix);
  EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(body.size()));

  pair_ = SocketPair();
  std::string plain = BodyOf(Send(302, "/dir/", false));
  EXPECT_NE(plain.find("<a href=/dir/>/dir/</a>"), std::string::npos);
}

TEST_F(StatusReplyTest, NotModifiedCarriesTheExtraHeaderText) {
  std::string reply = Send(304, "ETag: \"abc-12\"\r\n\r\n", true);
  // A 304's extra text follows the Server line directly, with no Content-Type, Content-Length or
  // Connection line.
  EXPECT_EQ(reply, "HTTP/1.1 304 Not Modified\r\nDate: " + date_ +
                       "\r\nServer: vellod-test\r\nETag: \"abc-12\"\r\n\r\n");
  EXPECT_EQ(request_.keep_alive, 1);
}

TEST_F(StatusReplyTest, ReplyWithoutBodyKeepsTheConnection) {
  // The installed 200 has no body lines: a no-cache 200 without text keeps its Cache-Control line.
  EXPECT_EQ(Send(1200, nullptr, true),
            "HTTP/1.1 200 OK\r\nDate: " + date_ +
                "\r\nServer: vellod-test\r\nCache-Control: no-cache\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(request_.keep_alive, 1);

  pair_ = SocketPair();
  TempDir dir;
  dir.Write("config/httperr.txt", kTestTable);
  ServiceTable own(LoadErrorReplies(dir.path(), "vellod-test"));
  // Only kTestTable has a 403 without body lines; the installed 403 has a prefix.
  std::string date = DateOf(*TestErrorReplies().get()->Find(403));
  // The empty length tells a kept connection where the reply ends.
  EXPECT_EQ(Send(403, nullptr, true), "HTTP/1.1 403 Forbidden\r\nDate: " + date +
                                          "\r\nServer: vellod-test\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(request_.keep_alive, 1);
}

TEST_F(StatusReplyTest, ALongMessageIsCutToTheBuffer) {
  constexpr int kRoom = 900;
  std::string message(5000, 'm');
  std::string reply = Send(404, message.c_str(), true, kRoom);
  // The reply fills all 900 bytes: the message is cut, while the record's prefix and suffix are
  // kept whole.
  ASSERT_EQ(reply.size(), static_cast<size_t>(kRoom));
  std::string body = BodyOf(reply);
  EXPECT_EQ(HeaderValue(reply, "Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(body.rfind(Record(404).prefix, 0), 0u);
  EXPECT_EQ(body.substr(body.size() - Record(404).suffix.size()), Record(404).suffix);

  // A redirect whose Location does not fit at all is answered with the plain 500 reply.
  pair_ = SocketPair();
  std::string far(3000, 'l');
  std::string refused = Send(302, far.c_str(), true);
  EXPECT_EQ(refused.rfind("HTTP/1.1 500 ", 0), 0u);
  EXPECT_EQ(BodyOf(refused), Record(500).prefix + Record(500).suffix);
}

TEST_F(StatusReplyTest, NoTableNoReply) {
  ServiceTable none(nullptr);
  MessageCapture messages;
  // With no table, nothing reaches the socket, -1 is returned, keep_alive is cleared and message
  // kMsgNoErrorReplies is reported.
  EXPECT_EQ(Send(404, "/x", true), "");
  EXPECT_EQ(result_, -1);
  EXPECT_EQ(request_.keep_alive, 0);
  EXPECT_EQ(messages.numbers(), std::vector<int>{kMsgNoErrorReplies});
}

}  // namespace
}  // namespace vellod
