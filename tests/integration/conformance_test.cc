// HTTP/1.1 as clients expect it, against a real `vellod`: one table of raw requests, well-formed
// and malformed, with the status, header lines and connection state each must get. After every
// row a second connection must be answered at once (no request may hold or kill the server), and
// every reply is read once more by a strict HTTP/1.1 client (Python's h11), which refuses any
// reply that breaks the message syntax or leaves bytes behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/http_date.h"
#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

using Millis = std::chrono::milliseconds;

constexpr char kMainConfig[] = "/config/qorhttp.cfg";
// Size of /htdocs/a.txt. Rows use it in Content-Length and Content-Range checks, such as "bytes
// 0-0/1000".
constexpr size_t kFileSize = 1000;

// A header line a reply must have: its value contains `part` (any value when empty); with `absent`
// the reply must not have the line at all.
struct HeaderWant {
  std::string name;
  // Matched as a substring of the value: "GMT" checks a Date, and "" only checks that the line
  // exists.
  std::string part;
  // With absent set, part is not looked at; the line must not appear in the head at all.
  bool absent = false;
};

// One row: the bytes sent on a fresh connection and what must come back.
struct Row {
  std::string name;
  std::string request;
  int status;
  std::vector<HeaderWant> headers = {};
  bool closes = false;          // the connection closes after the reply
  std::string method = "GET";   // how a strict client reads the reply (HEAD: no body)
  std::string body_part = {};   // the body contains this
  // When non-empty, Run first reads an interim reply that must be 100, then sends these bytes and
  // reads the final reply.
  std::string after_continue = {};  // sent once "100 Continue" came (the body of an Expect)
};

// One reply as it came off the wire, for the strict client.
struct Seen {
  // Tells the strict client how to read the bytes; for HEAD it expects no body after the head.
  std::string method;
  // Set only after the test saw the server close the connection, so the strict client may accept a
  // reply framed by the close.
  bool closed = false;
  // For an Expect row, the interim reply and the final reply in the order they came.
  std::string bytes;
  int status = 0;
  std::string row;
};

std::string Host() { return "Host: 127.0.0.1\r\n"; }

std::string Get(const std::string& target, const std::string& lines = "") {
  return "GET " + target + " HTTP/1.1\r\n" + Host() + lines + "\r\n";
}

// Rebuilds the wire bytes from head and body, adding back the blank line the head lacks. An empty
// head gives no bytes at all.
std::string RawOf(const HttpReply& reply) {
  if (reply.head.empty()) {
    return {};
  }
  return reply.head + "\r\n\r\n" + reply.body;
}

// Two lowercase hex digits per byte, high nibble first: 0xA5 gives "a5". NUL bytes and line ends
// thus stay within one line of the input file.
std::string HexOf(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    hex += kHex[c >> 4];
    hex += kHex[c & 15];
  }
  return hex;
}

// The Python that has h11: Debian's python3-h11 belongs to the system's python3.
std::string StrictClientPython() {
  // The probe's stderr is dropped; a nonzero exit means the module could not be imported.
  RunResult probe =
      RunProgram(std::string(VELLOD_TEST_PYTHON) + " -c 'import h11' 2>/dev/null", "");
  return probe.exit_code == 0 ? VELLOD_TEST_PYTHON : "/usr/bin/python3";
}

// Runs every seen reply through h11; each must parse with the status the test read.
void ExpectStrictClientAgrees(const std::vector<Seen>& seen) {
  TempDir dir;
  std::string input;
  for (const Seen& s : seen) {
    // One line per reply: the method, 1 or 0 for a closed connection, then the reply's bytes in
    // hex.
    input += s.method + (s.closed ? " 1 " : " 0 ") + HexOf(s.bytes) + "\n";
  }
  const std::string path = dir.Write("replies.txt", input);
  RunResult run = RunProgram(
      StrictClientPython() + " " + SourceDir() + "/tests/support/h11_check.py " + path, "");
  std::vector<std::string> lines;
  // Splits the output on \n; text after the last newline is dropped, so an unfinished line is not
  // counted.
  size_t start = 0;
  for (size_t end = run.output.find('\n'); end != std::string::npos;
       end = run.output.find('\n', start)) {
    lines.push_back(run.output.substr(start, end - start));
    start = end + 1;
  }
  // The count is asserted before the lines are indexed, so a short output cannot be read past its
  // end.
  ASSERT_EQ(lines.size(), seen.size()) << run.output;
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(seen[i].row);
    // The first word of each line must be the status the test itself read.
    EXPECT_EQ(lines[i].substr(0, lines[i].find(' ')), std::to_string(seen[i].status)) << lines[i];
  }
  // The exit code is checked last, so the per-row mismatches are reported first.
  EXPECT_EQ(run.exit_code, 0) << run.output;
}

// SetUp writes the files and the configuration, then starts the server. Each Run adds one reply to
// seen_, and a test ends by handing seen_ to the strict client.
class ConformanceTest : public testing::Test {
 protected:
  void SetUp() override {
    install_.WriteFile("/htdocs/a.txt", PatternBytes(kFileSize));
    install_.WriteFile("/htdocs/big.bin", PatternBytes(100000));
    install_.WriteFile("/htdocs/HTTP/file.txt", "in a folder named HTTP\n");
    install_.WriteFile("/htdocs/up/old.txt", "old\n");
    install_.WriteFile("/htdocs/up/sub/keep.txt", "keep\n");
    install_.WriteFile("/htdocs/up/gone.txt", "gone\n");
    install_.WriteFile("/htdocs/locked/x.txt", "x\n");
    install_.WriteFile("/htdocs/guarded/x.txt", "x\n");
    // A file name with non-ASCII UTF-8 bytes, which the listing rows look for as written.
    install_.WriteFile("/htdocs/list/\xc3\xbc-utf8.txt", "u\n");
    install_.WriteFile("/virtual/v.txt", "virtual host\n");
    std::string config = install_.ReadFile(kMainConfig);
    config +=
        "\nuser_group editors\njoe secret\n/user_group\n"
        "dir_ctrl open\ndir_index yes\n/dir_ctrl\n"
        "dir_ctrl locked\ndeny 127.0.0.1\n/dir_ctrl\n"
        "dir_ctrl guarded\ngroup editors\n/dir_ctrl\n"
        "dir_access /up open\ndir_access /locked locked\ndir_access /guarded guarded\n"
        "dir_access /service guarded\n"
        "virtualhost virt\ndoc_root " +
        install_.dir() + "/virtual\n/virtualhost\n";
    install_.WriteFile(kMainConfig, config);
    ASSERT_TRUE(server_.Start()) << server_.Log() << server_.Errors();
  }

  // Sends the row, checks its reply and what becomes of its connection, then asks on a second
  // connection. The reply's bytes go to `seen`.
  void Run(const Row& row) {
    SCOPED_TRACE(row.name);
    // A fresh connection per row, so no earlier row's state on a connection can affect it.
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.connected());
    (void)connection.Send(row.request);  // a refused request may be cut off while it is sent
    // The row name travels with the bytes, so the strict client's findings are traced to their
    // row.
    Seen s{row.method, false, {}, 0, row.name};
    if (!row.after_continue.empty()) {
      HttpReply interim = connection.ReadReply();
      EXPECT_EQ(interim.status, 100) << interim.head;
      s.bytes += RawOf(interim);
      ASSERT_TRUE(connection.Send(row.after_continue));
    }
    // A HEAD reply gets its own short limit of 500 ms instead of the default one.
    HttpReply reply = row.method == "HEAD" ? connection.ReadReply(Millis(500))
                                           : connection.ReadReply();
    s.bytes += RawOf(reply);
    s.status = reply.status;
    EXPECT_EQ(reply.status, row.status) << reply.head;
    for (const HeaderWant& want : row.headers) {
      const std::string value = reply.Header(want.name);
      if (want.absent) {
        // Searching for CRLF, the name and a colon matches a header only at a line start; the
        // status line, which has no CRLF before it, is never matched.
        EXPECT_EQ(reply.head.find("\r\n" + want.name + ":"), std::string::npos) << reply.head;
        continue;
      }
      EXPECT_NE(reply.head.find("\r\n" + want.name + ":"), std::string::npos)
          << want.name << " missing in\n" << reply.head;
      EXPECT_NE(value.find(want.part), std::string::npos) << want.name << ": " << value;
    }
    if (!row.body_part.empty()) {
      EXPECT_NE(reply.body.find(row.body_part), std::string::npos) << reply.body;
    }
    // A closing row must see the close within 3 s. Otherwise a second request on the same
    // connection must get 200, which shows the reply's framing left the stream at a request
    // boundary.
    if (row.closes) {
      EXPECT_TRUE(connection.WaitClosed(Millis(3000))) << "the connection stays";
      s.closed = true;
    } else {
      // The connection goes on: a next request on it is answered.
      ASSERT_TRUE(connection.Send(Get("/a.txt")));
      HttpReply next = connection.ReadReply();
      EXPECT_EQ(next.status, 200) << "after the row, on its connection: " << next.head;
    }
    // A new connection must get 200 after every row, so no row may hold up or kill the server.
    HttpReply other = Exchange(server_.port(), Get("/a.txt"));
    EXPECT_EQ(other.status, 200) << "a second connection: " << other.head;
    // A row whose ASSERT ends Run early is never added, and the strict pass then covers only the
    // rows that ran through.
    seen_.push_back(std::move(s));
  }

  TestInstallation install_;
  TestServer server_{install_};
  std::vector<Seen> seen_;
};

TEST_F(ConformanceTest, RequestTable) {
  const std::string length_1000 = std::to_string(kFileSize);
  // The head of a request whose client waits for "100 Continue" before it sends its body.
  const std::string length_5 = "Content-Length: 5\r\n";
  const std::string chunked = "Transfer-Encoding: chunked\r\n";
  // Builds a head with Expect: 100-continue and no body; `lines` supplies the Content-Length or
  // the chunked coding.
  auto ExpectHead = [](const std::string& line, const std::string& lines) {
    return line + " HTTP/1.1\r\n" + Host() + lines + "Expect: 100-continue\r\n\r\n";
  };
  // Rows run in order on one server, and the PUT and DELETE rows change /htdocs/up for the rows
  // after them. A closing row passes true as its fifth field. For Expect rows the last field is
  // the body sent after "100 Continue"; a refused one leaves it empty and expects no interim
  // reply. The HEAD, PUT and POST rows set method so that the strict client reads their replies
  // the same way.
  const std::vector<Row> rows = {
      // --- Targets and methods ----------------------------------------------------------------
      {"plain GET", Get("/a.txt"), 200, {{"Content-Length", length_1000}, {"Date", "GMT"}}},
      {"HTTP in the target", Get("/HTTP/file.txt"), 200, {}, false, "GET", "named HTTP"},
      {"absolute form with HTTP in its path", Get("HTTP://127.0.0.1/HTTP/file.txt"), 200, {},
       false, "GET", "named HTTP"},
      {"absolute form without a path", Get("http://127.0.0.1"), 200},
      {"absolute form chooses the virtual host", Get("http://virt/v.txt"), 200, {}, false, "GET",
       "virtual host"},
      {"bare LF line ends", "GET /a.txt HTTP/1.1\nHost: 127.0.0.1\n\n", 200},
      {"HEAD", "HEAD /a.txt HTTP/1.1\r\n" + Host() + "\r\n", 200,
       {{"Content-Length", length_1000}}, false, "HEAD"},
      {"OPTIONS of a path", "OPTIONS /a.txt HTTP/1.1\r\n" + Host() + "\r\n", 200,
       {{"Allow", "OPTIONS"}, {"Content-Length", "0"}}},
      {"OPTIONS *", "OPTIONS * HTTP/1.1\r\n" + Host() + "\r\n", 200, {{"Allow", "GET"}}},
      {"PATCH", "PATCH /a.txt HTTP/1.1\r\n" + Host() + "\r\n", 501},
      {"unknown method", "BREW /pot HTTP/1.1\r\n" + Host() + "\r\n", 501},
      {"lower-case method", "get /a.txt HTTP/1.1\r\n" + Host() + "\r\n", 501},
      {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n", 501, {}, true},
      {"TRACE", "TRACE / HTTP/1.1\r\n" + Host() + "\r\n", 501},
      {"version 3", "GET /a.txt HTTP/3.0\r\n" + Host() + "\r\n", 505, {}, true},
      {"HTTP/1.0 without Host", "GET /a.txt HTTP/1.0\r\n\r\n", 200, {}, true},
      {"HTTP/1.0 keep-alive", "GET /a.txt HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 200},
      // --- Host --------------------------------------------------------------------------------
      {"HTTP/1.1 without Host", "GET /a.txt HTTP/1.1\r\n\r\n", 400},
      {"two Host lines", "GET /a.txt HTTP/1.1\r\n" + Host() + Host() + "\r\n", 400},
      {"Host with a blank", "GET /a.txt HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
      {"Host with a bad port", "GET /a.txt HTTP/1.1\r\nHost: h:8x\r\n\r\n", 400},
      {"Host as an IPv6 literal", "GET /a.txt HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", 200},
      // --- Header syntax and sizes --------------------------------------------------------------
      {"white space before a colon", "GET /a.txt HTTP/1.1\r\nHost : 127.0.0.1\r\n\r\n", 400, {},
       true},
      {"folded header line", Get("/a.txt", "X-A: one\r\n two\r\n"), 400, {}, true},
      {"line without colon", Get("/a.txt", "NoColon\r\n"), 400, {}, true},
      {"NUL in a header", Get("/a.txt", std::string("X-A: a\0b\r\n", 10)), 400, {}, true},
      {"control byte in a header", Get("/a.txt", "X-A: a\x01" "b\r\n"), 400, {}, true},
      {"NUL in the target", std::string("GET /a\0.txt HTTP/1.1\r\n", 22) + Host() + "\r\n", 400,
       {}, true},
      {"control byte in the target", "GET /a\x7f.txt HTTP/1.1\r\n" + Host() + "\r\n", 400, {},
       true},
      {"blank in the target", "GET /a .txt HTTP/1.1\r\n" + Host() + "\r\n", 400, {}, true},
      {"header larger than the receive area", Get("/a.txt", "X-A: " + std::string(70000, 'a') +
                                                                "\r\n"),
       431, {}, true},
      {"request line longer than the limit", Get("/" + std::string(70000, 'a')), 414, {}, true},
      {"path longer than the limit", Get("/" + std::string(300, 'a')), 414},
      {"not HTTP at all", std::string("\x16\x03\x01\x00\xa5\x01\x00\x00", 8), 400, {}, true},
      // --- Framing ---------------------------------------------------------------------------
      {"length and chunked",
       "POST /a.txt HTTP/1.1\r\n" + Host() +
           "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       400, {}, true},
      {"negative length", "POST /a.txt HTTP/1.1\r\n" + Host() + "Content-Length: -1\r\n\r\nx", 400,
       {}, true},
      {"length with letters", "POST /a.txt HTTP/1.1\r\n" + Host() + "Content-Length: 1x\r\n\r\nx",
       400, {}, true},
      {"differing lengths",
       "POST /a.txt HTTP/1.1\r\n" + Host() + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
       400, {}, true},
      {"unknown transfer coding",
       "POST /a.txt HTTP/1.1\r\n" + Host() + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       501, {}, true},
      {"body without length", "PUT /up/n.txt HTTP/1.1\r\n" + Host() + "\r\nabc", 411, {}, true},
      {"chunked PUT of a new file",
       "PUT /up/chunked.txt HTTP/1.1\r\n" + Host() +
           "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n7;ext=1\r\n, world\r\n0\r\nX-T: 1\r\n\r\n",
       201},
      {"chunked body with a bad size",
       "PUT /up/bad.txt HTTP/1.1\r\n" + Host() + "Transfer-Encoding: chunked\r\n\r\nzz\r\n\r\n",
       400, {}, true},
      {"Connection option list", Get("/a.txt", "Connection: foo, close\r\n"), 200, {}, true},
      // --- Expect, PUT ---------------------------------------------------------------------------
      {"Expect 100-continue",
       "PUT /up/expect.txt HTTP/1.1\r\n" + Host() +
           "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n",
       201, {}, false, "PUT", "", "hello"},
      // A refusal comes at once, without "100 Continue" and without the body.
      {"Expect refused by an address rule",
       "PUT /locked/e.txt HTTP/1.1\r\n" + Host() +
           "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n",
       403, {}, true, "PUT"},
      {"Expect refused for a login",
       "PUT /guarded/e.txt HTTP/1.1\r\n" + Host() +
           "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n",
       401, {}, true, "PUT"},
      {"Expect to a missing directory",
       "PUT /up/none/e.txt HTTP/1.1\r\n" + Host() +
           "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n",
       404, {}, true, "PUT"},
      // Every request with a body is judged before its body is read: a chunked one, a POST to a
      // module or to a refused path. A refusal says that the connection closes.
      {"Expect on a chunked PUT", ExpectHead("PUT /up/expect-chunked.txt", chunked), 201, {},
       false, "PUT", "", "5\r\nhello\r\n0\r\n\r\n"},
      {"Expect on a chunked PUT refused", ExpectHead("PUT /locked/e.txt", chunked), 403,
       {{"Connection", "close"}}, true, "PUT"},
      {"Expect on a PUT refused by a precondition",
       ExpectHead("PUT /up/sub/keep.txt", "If-None-Match: *\r\n" + length_5), 412,
       {{"Connection", "close"}}, true, "PUT"},
      {"Expect on a PUT to a directory", ExpectHead("PUT /up/", length_5), 409, {}, true, "PUT"},
      {"Expect on a POST to a missing file", ExpectHead("POST /missing.txt", length_5), 404,
       {{"Connection", "close"}}, true, "POST"},
      {"Expect on a POST to a locked path", ExpectHead("POST /locked/x.txt", chunked), 403, {},
       true, "POST"},
      {"Expect on a POST to a module refused for a login",
       ExpectHead("POST /service/x", length_5), 401, {{"Connection", "close"}}, true, "POST"},
      {"Expect on a POST to a module", ExpectHead("POST /samples/post_echo.so", length_5), 200,
       {{"Content-Length", "5"}}, false, "POST", "hello", "hello"},
      {"Expect on a chunked POST to a module", ExpectHead("POST /samples/post_echo.so", chunked),
       200, {{"Content-Length", "12"}}, false, "POST", "hello, world",
       "5\r\nhello\r\n7\r\n, world\r\n0\r\n\r\n"},
      {"PUT replacing a file",
       "PUT /up/old.txt HTTP/1.1\r\n" + Host() + "Content-Length: 4\r\n\r\nnew\n", 200},
      {"PUT to a directory path", "PUT /up/ HTTP/1.1\r\n" + Host() + "Content-Length: 1\r\n\r\nx",
       409},
      {"PUT to a directory", "PUT /up/sub HTTP/1.1\r\n" + Host() + "Content-Length: 1\r\n\r\nx",
       409},
      {"create-only PUT of an existing file",
       "PUT /up/sub/keep.txt HTTP/1.1\r\n" + Host() +
           "If-None-Match: *\r\nContent-Length: 1\r\n\r\nx",
       412},
      {"PUT with a stale tag",
       "PUT /up/sub/keep.txt HTTP/1.1\r\n" + Host() +
           "If-Match: \"stale\"\r\nContent-Length: 1\r\n\r\nx",
       412},
      {"DELETE with a stale tag",
       "DELETE /up/gone.txt HTTP/1.1\r\n" + Host() + "If-Match: \"stale\"\r\n\r\n", 412},
      // --- Preconditions -------------------------------------------------------------------------
      {"If-Match another tag", Get("/a.txt", "If-Match: \"other\"\r\n"), 412},
      {"If-Unmodified-Since long ago",
       Get("/a.txt", "If-Unmodified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"), 412},
      {"If-None-Match *", Get("/a.txt", "If-None-Match: *\r\n"), 304, {{"ETag", "\""}}},
      {"If-Modified-Since later, obsolete form",
       Get("/a.txt", "If-Modified-Since: Sunday, 06-Nov-50 08:49:37 GMT\r\n"), 304},
      {"If-Modified-Since later, asctime form",
       Get("/a.txt", "If-Modified-Since: Sun Nov  6 08:49:37 2050\r\n"), 304},
      {"If-Modified-Since ignored beside If-None-Match",
       Get("/a.txt",
           "If-None-Match: \"other\"\r\nIf-Modified-Since: Sun, 06 Nov 2050 08:49:37 GMT\r\n"),
       200},
      // --- Ranges ----------------------------------------------------------------------------
      {"first byte", Get("/a.txt", "Range: bytes=0-0\r\n"), 206,
       {{"Content-Range", "bytes 0-0/" + length_1000},
        {"Content-Length", "1"},
        {"ETag", "\""},
        {"Last-Modified", "GMT"}}},
      {"range of a big file", Get("/big.bin", "Range: bytes=99990-\r\n"), 206,
       {{"Content-Range", "bytes 99990-99999/100000"}, {"ETag", "\""}}},
      {"unsatisfiable range", Get("/a.txt", "Range: bytes=5000-\r\n"), 416,
       {{"Content-Range", "bytes */" + length_1000}}},
      {"overflowing range", Get("/a.txt", "Range: bytes=99999999999999999999-\r\n"), 416},
      {"negative range number", Get("/a.txt", "Range: bytes=2--5\r\n"), 200,
       {{"Content-Length", length_1000}, {"Content-Range", "", true}}},
      {"negative range number of a big file", Get("/big.bin", "Range: bytes=2--5\r\n"), 200,
       {{"Content-Length", "100000"}}},
      {"several ranges", Get("/a.txt", "Range: bytes=0-1,10-11\r\n"), 206,
       {{"Content-Type", "multipart/byteranges; boundary="}}, false, "GET", "bytes 10-11/1000"},
      {"several ranges of a big file", Get("/big.bin", "Range: bytes=0-1,50000-50001\r\n"), 206,
       {{"Content-Type", "multipart/byteranges"}}, false, "GET", "bytes 50000-50001/100000"},
      {"overlapping ranges merged", Get("/a.txt", "Range: bytes=0-5,3-9\r\n"), 206,
       {{"Content-Range", "bytes 0-9/1000"}}},
      {"too many ranges", Get("/a.txt", "Range: bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,"
                                        "18-18,20-20,22-22,24-24,26-26,28-28,30-30,32-32\r\n"),
       200},
      {"If-Range with another tag", Get("/a.txt", "Range: bytes=0-0\r\nIf-Range: \"old\"\r\n"),
       200, {{"Content-Length", length_1000}}},
      // --- Errors keep well-framed connections -------------------------------------------------
      {"404", Get("/missing.txt"), 404},
      {"403", Get("/locked/x.txt"), 403},
      {"401", Get("/guarded/x.txt"), 401, {{"WWW-Authenticate", "Basic"}}},
      // --- Listings ----------------------------------------------------------------------------
      {"listing", Get("/list/"), 200, {{"Content-Type", "charset=utf-8"}}, false, "GET",
       "<!DOCTYPE html>"},
      {"listing shows UTF-8 names as written", Get("/list/"), 200, {}, false, "GET",
       "\xc3\xbc-utf8.txt"},
  };
  // Each row gets its own connections; the strict check runs once, after all rows.
  for (const Row& row : rows) {
    Run(row);
  }
  ExpectStrictClientAgrees(seen_);
  // The chunk extension and the trailer line leave no trace: the two chunks join to "hello,
  // world".
  EXPECT_EQ(install_.ReadFile("/htdocs/up/chunked.txt"), "hello, world");
  EXPECT_EQ(install_.ReadFile("/htdocs/up/expect.txt"), "hello");
  // The chunked Expect body "5 hello 0" is stored as its one chunk.
  EXPECT_EQ(install_.ReadFile("/htdocs/up/expect-chunked.txt"), "hello");
  EXPECT_EQ(install_.ReadFile("/htdocs/up/old.txt"), "new\n");
  // Every PUT to keep.txt was refused by a precondition, so it keeps its content.
  EXPECT_EQ(install_.ReadFile("/htdocs/up/sub/keep.txt"), "keep\n");
  // The DELETE with a stale tag got 412, so the file is still there.
  EXPECT_EQ(install_.ReadFile("/htdocs/up/gone.txt"), "gone\n");
}

// A reply's Date is the time of the request, also for a reply the cache has held since an earlier
// second, for a refusal and for a partial reply.
TEST_F(ConformanceTest, EveryReplyCarriesTheCurrentDate) {
  (void)Exchange(server_.port(), Get("/a.txt"));  // now cached
  // The server started at least a second before the requests below.
  std::this_thread::sleep_for(Millis(1100));
  // Taken after the pause, so a Date kept from the second the reply was cached would be earlier
  // than this.
  const time_t before = std::time(nullptr);
  for (const std::string& request :
       {Get("/a.txt"), Get("/missing.txt"), Get("/a.txt", "Range: bytes=0-0\r\n"), Get("/list/"),
        Get("/a.txt", "Connection: close\r\n")}) {
    SCOPED_TRACE(request);
    HttpReply reply = Exchange(server_.port(), request);
    time_t date = 0;
    // ParseHttpDate fails on a missing or malformed Date, which ends the check for that request.
    ASSERT_TRUE(ParseHttpDate(reply.Header("Date"), date)) << reply.head;
    EXPECT_GE(date, before) << reply.head;
    EXPECT_LE(date, std::time(nullptr)) << reply.head;
  }
}

// The entity tag of one reply decides the conditional requests that follow it.
TEST_F(ConformanceTest, EntityTagDecidesConditionalRequests) {
  // This reply's ETag and Last-Modified are the values the rows below send back.
  HttpReply first = Exchange(server_.port(), Get("/a.txt"));
  const std::string tag = first.Header("ETag");
  // The tag must start with a quote, that is, be a strong tag, so that W/ plus the tag forms its
  // weak form.
  ASSERT_EQ(tag.front(), '"');
  const std::string last_modified = first.Header("Last-Modified");
  // The weak form matches in If-None-Match but not in If-Match, which gets 412. A DELETE with
  // If-None-Match: * fails on a file that exists.
  const std::vector<Row> rows = {
      {"If-None-Match the tag", Get("/a.txt", "If-None-Match: " + tag + "\r\n"), 304},
      {"If-None-Match the weak tag in a list",
       Get("/a.txt", "If-None-Match: \"x\", W/" + tag + "\r\n"), 304},
      {"If-Match the tag", Get("/a.txt", "If-Match: " + tag + "\r\n"), 200},
      {"If-Match the weak tag", Get("/a.txt", "If-Match: W/" + tag + "\r\n"), 412},
      {"If-Modified-Since its Last-Modified", Get("/a.txt", "If-Modified-Since: " +
                                                                last_modified + "\r\n"),
       304},
      {"If-Range with the tag", Get("/a.txt", "Range: bytes=0-0\r\nIf-Range: " + tag + "\r\n"),
       206},
      {"If-Range with the date",
       Get("/a.txt", "Range: bytes=0-0\r\nIf-Range: " + last_modified + "\r\n"), 206},
      {"DELETE of a file the client has not seen",
       "DELETE /up/gone.txt HTTP/1.1\r\n" + Host() + "If-None-Match: *\r\n\r\n", 412},
  };
  for (const Row& row : rows) {
    Run(row);
  }
  ExpectStrictClientAgrees(seen_);
}

// The command-line client's own ways: a first byte, a chunked upload from a pipe, an upload with
// its Expect, a resumed download of a file already complete, and OPTIONS.
TEST_F(ConformanceTest, CurlCases) {
  const std::string base = "http://127.0.0.1:" + std::to_string(server_.port());
  const std::string curl = "curl -s -S --max-time 10 ";
  // With -o - the body goes to stdout and -w appends " 206", so the output is the file's first
  // byte followed by " 206".
  RunResult first = RunProgram(curl + "-r 0-0 -o - -w ' %{http_code}' " + base + "/a.txt", "");
  EXPECT_EQ(first.output, PatternBytes(1) + " 206");

  // -T - reads the upload from stdin, whose length curl cannot know in advance, so it sends the
  // body chunked.
  RunResult chunked = RunProgram(
      "printf 'from a pipe' | " + curl + "-T - -w '%{http_code}' -o /dev/null " + base +
          "/up/pipe.txt",
      "");
  EXPECT_EQ(chunked.output, "201");
  EXPECT_EQ(install_.ReadFile("/htdocs/up/pipe.txt"), "from a pipe");

  // A chunked body larger than the request area is decoded from the socket as it arrives.
  TempDir pipe_dir;
  // 300000 bytes, larger than the area a request is received into.
  const std::string big = pipe_dir.Write("big.bin", PatternBytes(300000));
  RunResult big_pipe = RunProgram("cat " + big + " | " + curl + "-T - -w '%{http_code}' " +
                                      "-o /dev/null " + base + "/up/big-pipe.bin",
                                  "");
  EXPECT_EQ(big_pipe.output, "201");
  // EXPECT_TRUE on the comparison keeps a failure from printing 300000 bytes twice.
  EXPECT_TRUE(install_.ReadFile("/htdocs/up/big-pipe.bin") == PatternBytes(300000));

  TempDir dir;
  const std::string upload = dir.Write("upload.bin", PatternBytes(70000));
  // Uploaded from a file, so its length is known beforehand and sent as Content-Length.
  RunResult expect = RunProgram(curl + "-T " + upload + " -w '%{http_code}' -o /dev/null " + base +
                                    "/up/upload.bin",
                                "");
  EXPECT_EQ(expect.output, "201");
  EXPECT_EQ(install_.ReadFile("/htdocs/up/upload.bin"), PatternBytes(70000));

  // The local copy already holds all 1000 bytes, so -C - asks for the range from byte 1000 on,
  // past the file's end. The server answers 416, and curl still exits with 0.
  const std::string complete = dir.Write("a.txt", PatternBytes(kFileSize));
  RunResult resume =
      RunProgram(curl + "-C - -o " + complete + " -w '%{http_code}' " + base + "/a.txt", "");
  EXPECT_EQ(resume.exit_code, 0) << resume.output;
  EXPECT_EQ(resume.output, "416");

  RunResult options =
      RunProgram(curl + "-X OPTIONS -i " + base + "/a.txt", "");
  EXPECT_NE(options.output.find("HTTP/1.1 200"), std::string::npos) << options.output;
  // -i puts the reply head into the output, where the full Allow list must appear.
  EXPECT_NE(options.output.find("Allow: GET, HEAD, POST, PUT, DELETE, OPTIONS"),
            std::string::npos)
      << options.output;
}

// curl waits up to a second for "100 Continue" before it sends a body, and says so when it gave
// up waiting. Whether the request is taken or refused, the interim reply or the final status
// comes before that: curl never has to wait.
TEST_F(ConformanceTest, CurlNeverWaitsForContinue) {
  const std::string base = "http://127.0.0.1:" + std::to_string(server_.port());
  TempDir dir;
  const std::string upload = dir.Write("upload.bin", PatternBytes(5000));
  const std::string echoed = dir.path() + "/echoed.bin";
  struct Case {
    std::string name;
    std::string options;  // the body and the target
    int status;
    bool taken;  // "100 Continue" came and the body was sent
  };
  // --data-binary sends the file as the POST body, and the explicit header makes curl wait for
  // "100 Continue".
  const std::string post = "--data-binary @" + upload + " -H 'Expect: 100-continue' ";
  const Case cases[] = {
      {"PUT taken", "-T " + upload + " " + base + "/up/curl.bin", 201, true},
      {"PUT refused", "-T " + upload + " " + base + "/locked/curl.bin", 403, false},
      {"POST to a module taken", post + base + "/samples/post_echo.so", 200, true},
      {"POST to a module refused", post + base + "/service/x", 401, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // -v writes curl's trace to stderr, merged into the output by 2>&1, where the interim reply
    // and the end of the upload can be found; -w adds the status line.
    RunResult run = RunProgram("curl -s -S -v --max-time 10 -o " + echoed +
                                   " -w 'status %{http_code}\\n' " + c.options + " 2>&1",
                               "");
    EXPECT_NE(run.output.find("status " + std::to_string(c.status)), std::string::npos)
        << run.output;
    // curl prints this only when it stopped waiting for the interim reply and sent the body
    // anyway.
    EXPECT_EQ(run.output.find("Done waiting for 100-continue"), std::string::npos) << run.output;
    const size_t interim = run.output.find("< HTTP/1.1 100 Continue");
    const size_t uploaded = run.output.find("We are completely uploaded");
    // A taken request must get "100 Continue" before curl reports the upload done; a refused one
    // gets neither.
    if (c.taken) {
      ASSERT_NE(interim, std::string::npos) << run.output;
      EXPECT_LT(interim, uploaded) << run.output;
    } else {
      EXPECT_EQ(interim, std::string::npos) << run.output;
      EXPECT_EQ(uploaded, std::string::npos) << run.output;
    }
  }
  // The taken PUT stored the whole 5000-byte upload.
  EXPECT_EQ(install_.ReadFile("/htdocs/up/curl.bin"), PatternBytes(5000));
  // The refused PUT wrote nothing under /locked.
  EXPECT_EQ(install_.ReadFile("/htdocs/locked/curl.bin"), "");
}

}  // namespace
}  // namespace vellod
