// The static web server end to end: the real server on a temporary installation, real sockets.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/files.h"
#include "tests/support/http_client.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

// `extra` must end each of its lines with CRLF, because the blank line that ends the head follows
// it directly. The method parameter lets the same builder make HEAD and DELETE requests.
std::string Get(const std::string& target, const std::string& extra = "",
                const std::string& method = "GET") {
  return method + " " + target + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// Each test gets a fresh installation whose document root holds a 1000-byte file, a 300000-byte
// file, nested directories, an empty directory and a file whose name needs HTML escaping. Each
// test, or a derived SetUp, starts the server once its configuration and files are in place.
class StaticServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    htdocs_ = install_.Path("/htdocs");
    std::filesystem::create_directories(htdocs_ + "/docs/sub");
    std::filesystem::create_directories(htdocs_ + "/empty");
    Write("/small.txt", PatternBytes(1000));
    Write("/big.bin", PatternBytes(300000));
    Write("/docs/a.html", "<p>a</p>");
    Write("/docs/sub/b.txt", "b");
    // The name holds <, > and &, so the listing must show it escaped; the first test checks this.
    Write("/docs/<x>&y.txt", "odd");
  }

  // An ASSERT failing here returns only from this helper, not from the SetUp or test that called
  // it.
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteWholeFile(htdocs_ + name, bytes).ok());
  }

  bool Start() { return server_.Start(); }

  HttpReply Ask(const std::string& request) { return Exchange(server_.port(), request); }

  // A HEAD reply announces a body that never comes: read up to the empty line.
  HttpReply AskHead(const std::string& target) {
    RawConnection connection(server_.port());
    connection.Send(Get(target, "", "HEAD"));
    std::string head;
    // The loop stops at the empty CRLF line or when ReadLine gives nothing. ParseReply gets that
    // empty line added back, since the loop does not collect it.
    for (std::string line = connection.ReadLine(); !line.empty() && line != "\r\n";
         line = connection.ReadLine()) {
      head += line;
    }
    HttpReply reply = ParseReply(head + "\r\n");
    // Whatever arrives within 200 ms is taken as the body. For a correct HEAD reply it stays
    // empty, which is what callers check.
    reply.body = connection.ReadFor(std::chrono::milliseconds(200));
    return reply;
  }

  TestInstallation install_;
  TestServer server_{install_};
  std::string htdocs_;
};

// The stock installation's index page, its HEAD twin, the directory redirect, the listing and a
// 404 are each checked against the replies the server builds.
TEST_F(StaticServerTest, TheDefaultInstallationServesABrowser) {
  ASSERT_TRUE(Start());
  HttpReply index = Ask(Get("/"));
  EXPECT_EQ(index.status, 200);
  EXPECT_EQ(index.body, install_.ReadFile("/htdocs/index.html"));
  EXPECT_EQ(index.Header("Content-Type"), "text/html;charset=utf-8");
  EXPECT_NE(index.Header("ETag"), "");

  HttpReply head = AskHead("/");
  // HEAD must give exactly the GET header, Content-Length included, and no body.
  EXPECT_EQ(head.head, index.head);
  EXPECT_EQ(head.body, "");

  HttpReply redirect = Ask(Get("/docs?sort=1"));
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("Location"), "/docs/?sort=1");

  HttpReply listing = Ask(Get("/docs/"));
  EXPECT_EQ(listing.status, 200);
  EXPECT_TRUE(listing.complete);
  // Listing links are relative names; the listing also names the directory icon under /icons.
  EXPECT_NE(listing.body.find("<a href=a.html"), std::string::npos) << listing.body;
  EXPECT_NE(listing.body.find("&lt;x&gt;&amp;y.txt"), std::string::npos);
  EXPECT_EQ(listing.body.find("<x>"), std::string::npos);
  EXPECT_NE(listing.body.find("/icons/dir.gif"), std::string::npos);
  // The announced length must match the body that actually arrived.
  EXPECT_EQ(listing.Header("Content-Length"), std::to_string(listing.body.size()));

  HttpReply missing = Ask(Get("/no/such<file>.html"));
  EXPECT_EQ(missing.status, 404);
  // The 404 page repeats the path escaped, so markup in a request never reaches the page raw.
  EXPECT_NE(missing.body.find("/no/such&lt;file&gt;.html"), std::string::npos);
}

TEST_F(StaticServerTest, ConditionalAndRangeRequests) {
  ASSERT_TRUE(Start());
  // The small file and the big file go through the same validator and range cases, which covers
  // both the cached and the streamed reply paths.
  for (const char* name : {"/small.txt", "/big.bin"}) {
    std::string bytes = install_.ReadFile(std::string("/htdocs") + name);
    HttpReply full = Ask(Get(name));
    ASSERT_EQ(full.status, 200) << name;
    EXPECT_EQ(full.body, bytes) << name;
    std::string tag = full.Header("ETag");
    std::string modified = full.Header("Last-Modified");

    // Each validator from the 200 reply, sent back, gives 304, which still carries the ETag. A
    // date that does not parse, or a tag that differs, falls back to the full 200.
    EXPECT_EQ(Ask(Get(name, "If-None-Match: " + tag + "\r\n")).status, 304) << name;
    HttpReply current = Ask(Get(name, "If-Modified-Since: " + modified + "\r\n"));
    EXPECT_EQ(current.status, 304) << name;
    EXPECT_EQ(current.Header("ETag"), tag);
    EXPECT_EQ(current.body, "");
    EXPECT_EQ(Ask(Get(name, "If-Modified-Since: garbage\r\n")).status, 200) << name;
    EXPECT_EQ(Ask(Get(name, "If-None-Match: \"other\"\r\n")).status, 200) << name;

    // Each case gives a Range header, the expected status and the slice the body must be. For the
    // 1000-byte file: bytes=900- is first 900, count 100; bytes=-100 is also 900 to 999; an end
    // past the file is cut to byte 999. A start past the end gets 416, and a malformed header or
    // another unit is ignored with 200.
    struct Case {
      std::string range;
      int status;
      size_t first, count;
    } cases[] = {
        {"bytes=0-99", 206, 0, 100},
        {"bytes=900-", 206, 900, bytes.size() - 900},
        {"bytes=-100", 206, bytes.size() - 100, 100},
        {"bytes=500-100", 200, 0, bytes.size()},  // a first after its last: no valid range
        {"bytes=10-99999999999999999999", 206, 10, bytes.size() - 10},
        {"items=0-5", 200, 0, bytes.size()},
        {"bytes=99999999-", 416, 0, 0},  // nothing of the file
        {"bytes=" + std::string(3000, '9'), 200, 0, bytes.size()},
        {"bytes=-", 200, 0, bytes.size()},
    };
    for (const Case& c : cases) {
      HttpReply reply = Ask(Get(name, "Range: " + c.range + "\r\n"));
      EXPECT_EQ(reply.status, c.status) << name << " " << c.range;
      if (c.status == 416) {
        EXPECT_EQ(reply.Header("Content-Range"), "bytes */" + std::to_string(bytes.size()));
        continue;
      }
      EXPECT_EQ(reply.body, bytes.substr(c.first, c.count)) << name << " " << c.range;
      // For first 900 and count 100 of 1000 bytes, the expected line is bytes 900-999/1000.
      if (c.status == 206) {
        EXPECT_EQ(reply.Header("Content-Range"),
                  "bytes " + std::to_string(c.first) + "-" +
                      std::to_string(c.first + c.count - 1) + "/" + std::to_string(bytes.size()));
      }
    }
  }
}

// The cached small file, the streamed big file and the generated listing must each say close,
// arrive complete, and be followed by the server's close.
TEST_F(StaticServerTest, AClientThatClosesGetsTheReplyAndTheClose) {
  ASSERT_TRUE(Start());
  for (const char* name : {"/small.txt", "/big.bin", "/docs/"}) {
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.Send(Get(name, "Connection: close\r\n")));
    HttpReply reply = connection.ReadReply();
    EXPECT_EQ(reply.status, 200) << name;
    EXPECT_TRUE(reply.complete) << name;
    EXPECT_EQ(reply.Header("Connection"), "close") << name;
    EXPECT_TRUE(connection.WaitClosed()) << name;
  }
  // A kept connection answers request after request, pipelined or not.
  RawConnection kept(server_.port());
  // Three requests go out in one send. The replies must come back whole and in order, with the big
  // one in the middle, so no reply's bytes spill into the next.
  ASSERT_TRUE(kept.Send(Get("/small.txt") + Get("/big.bin") + Get("/docs/a.html")));
  EXPECT_EQ(kept.ReadReply().body.size(), 1000u);
  EXPECT_EQ(kept.ReadReply().body.size(), 300000u);
  EXPECT_EQ(kept.ReadReply().body, "<p>a</p>");
}

// One symlink leads to a file outside the root, one to a directory outside, and one to a file
// inside; only the inside one may be served.
TEST_F(StaticServerTest, BadPathsNeverLeaveTheDocumentRoot) {
  install_.WriteFile("/secret.txt", "top secret");
  std::filesystem::create_symlink(install_.Path("/secret.txt"), htdocs_ + "/link-out.txt");
  std::filesystem::create_symlink(install_.dir(), htdocs_ + "/dir-out");
  std::filesystem::create_symlink(htdocs_ + "/docs/a.html", htdocs_ + "/link-in.html");
  ASSERT_TRUE(Start());
  // Dot segments, raw or percent-encoded in either case, are refused with 403. A link that leads
  // out gives 404. An embedded NUL gives 400 and an over-long target gives 414. A backslash is no
  // separator, so /..\secret.txt is just a missing name. An absolute-form target is reduced to its
  // path.
  struct Case {
    std::string target;
    int status;
  } cases[] = {
      {"/../secret.txt", 403},
      {"/docs/../../secret.txt", 403},
      {"/%2e%2e/secret.txt", 403},
      {"/%2E%2E%2fsecret.txt", 403},
      {"/docs/..%2f..%2fsecret.txt", 403},
      {"/docs%2f..%2f..%2fsecret.txt", 403},
      {"/..\\secret.txt", 404},
      {"/secret.txt%00.html", 400},
      {"/link-out.txt", 404},
      {"/dir-out/secret.txt", 404},
      {"/dir-out/", 404},
      {"/link-in.html", 200},
      {"http://localhost/../secret.txt", 403},
      {"http://localhost", 200},  // the path "/"
      {"/" + std::string(5000, 'a'), 414},
      {"/" + std::string(255, 'a') + "/", 404},
  };
  for (const Case& c : cases) {
    HttpReply reply = Ask(Get(c.target));
    EXPECT_EQ(reply.status, c.status) << c.target;
    // Whatever the status, the secret's content must never appear in a body.
    EXPECT_EQ(reply.body.find("top secret"), std::string::npos) << c.target;
  }
  EXPECT_EQ(install_.ReadFile("/secret.txt"), "top secret");
}

// The stock configuration has no directory control, so PUT and DELETE get 403, nothing is created
// and nothing is removed.
TEST_F(StaticServerTest, PutAndDeleteAreRefusedWithoutAControl) {
  ASSERT_TRUE(Start());
  HttpReply put = Ask("PUT /docs/new.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_EQ(put.status, 403);
  EXPECT_FALSE(std::filesystem::exists(htdocs_ + "/docs/new.txt"));
  EXPECT_EQ(Ask(Get("/docs/a.html", "", "DELETE")).status, 403);
  EXPECT_TRUE(std::filesystem::exists(htdocs_ + "/docs/a.html"));
}

TEST_F(StaticServerTest, AChangedBigFileIsServedAsItNowIs) {
  ASSERT_TRUE(Start());
  EXPECT_EQ(Ask(Get("/big.bin")).body.size(), 300000u);
  // Replaced (a new file under the name) and then cut shorter in place: neither the old header
  // nor the old length is sent.
  std::string replaced = PatternBytes(250000);
  // Changing the first byte keeps a reply with the old content from matching, even where the two
  // patterns agree.
  replaced[0] = 'Z';
  Write("/big.bin.new", replaced);
  // Renaming over the name leaves the path pointing at a different file.
  std::filesystem::rename(htdocs_ + "/big.bin.new", htdocs_ + "/big.bin");
  HttpReply after = Ask(Get("/big.bin"));
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, replaced);
  // The file is cut in place to 100000 bytes: the same file, only shorter.
  ASSERT_EQ(::truncate((htdocs_ + "/big.bin").c_str(), 100000), 0);
  HttpReply cut = Ask(Get("/big.bin"));
  // The status check also admits 404, but the body check below still requires exactly the cut
  // content.
  EXPECT_TRUE(cut.status == 200 || cut.status == 404);
  EXPECT_EQ(cut.body, replaced.substr(0, 100000));
  std::filesystem::remove(htdocs_ + "/big.bin");
  // Once the file is removed the name gives 404, so no cached reply outlives it.
  EXPECT_EQ(Ask(Get("/big.bin")).status, 404);
}

TEST_F(StaticServerTest, FilesBeyondFourGigabytes) {
  std::string name = htdocs_ + "/huge.bin";
  {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 5 << 30 is 5368709120; adding 7 gives 5368709127, past both INT32_MAX and UINT32_MAX. END
    // sits at 5368709124 to 5368709126, so bytes=5368709124- returns END and bytes=-2 returns ND.
    const int64_t size = (int64_t{5} << 30) + 7;
    ASSERT_EQ(::pwrite(fd, "END", 3, size - 3), 3);  // sparse: takes no room on the disk
    ::close(fd);
  }
  ASSERT_TRUE(Start());
  HttpReply head = AskHead("/huge.bin");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "5368709127");
  HttpReply tail = Ask(Get("/huge.bin", "Range: bytes=5368709124-\r\n"));
  EXPECT_EQ(tail.status, 206);
  EXPECT_EQ(tail.Header("Content-Range"), "bytes 5368709124-5368709126/5368709127");
  EXPECT_EQ(tail.body, "END");
  HttpReply suffix = Ask(Get("/huge.bin", "Range: bytes=-2\r\n"));
  EXPECT_EQ(suffix.body, "ND");
}

// A named virtual host gets its own root, matched without regard to case or port, and an unknown
// host falls back to the main root. An alias maps a path prefix onto another directory.
TEST_F(StaticServerTest, VirtualHostsAndAliases) {
  std::string other = install_.Path("/other");
  std::string manual = install_.Path("/manual");
  std::filesystem::create_directories(other);
  std::filesystem::create_directories(manual + "/part");
  ASSERT_TRUE(WriteWholeFile(other + "/index.html", "other host").ok());
  ASSERT_TRUE(WriteWholeFile(manual + "/part/page.html", "manual page").ok());
  std::string config = install_.ReadFile("/config/qorhttp.cfg");
  // The alias and the virtual host block are appended to the stock configuration before the server
  // starts.
  config += "\nalias manual " + manual + "\nvirtualhost www.other.test\ndoc_root " + other +
            "\n/virtualhost\n";
  install_.WriteFile("/config/qorhttp.cfg", config);
  ASSERT_TRUE(Start());
  const std::string port = std::to_string(server_.port());
  // /manual/../manual/... stays within the alias and is served, while /manual/../../secret climbs
  // above it and gets 403. The other host's root has no docs directory, so 404.
  struct Case {
    std::string host, target;
    int status;
    std::string body;
  } cases[] = {
      {"www.other.test", "/", 200, "other host"},
      {"WWW.Other.Test:" + port, "/", 200, "other host"},
      {"unknown.test", "/docs/a.html", 200, "<p>a</p>"},
      {"www.other.test", "/docs/a.html", 404, ""},
      {"localhost", "/manual/part/page.html", 200, "manual page"},
      {"localhost", "/manual/../manual/part/page.html", 200, "manual page"},
      {"localhost", "/manual/../../secret", 403, ""},
  };
  for (const Case& c : cases) {
    HttpReply reply =
        Ask("GET " + c.target + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
    EXPECT_EQ(reply.status, c.status) << c.host << c.target;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, c.body) << c.host << c.target;
    }
  }
  // The directory redirect works under an alias too.
  HttpReply redirect = Ask(Get("/manual/part"));
  EXPECT_EQ(redirect.status, 302);
  EXPECT_EQ(redirect.Header("Location"), "/manual/part/");
}

}  // namespace
}  // namespace vellod

namespace vellod {
namespace {

// A control that lets anybody change /docs, and one that keeps DELETE out of /docs/keep.
class UploadTest : public StaticServerTest {
 protected:
  // The server starts here, after the configuration is written, so tests deriving from this
  // fixture must not call Start again.
  void SetUp() override {
    StaticServerTest::SetUp();
    std::filesystem::create_directories(htdocs_ + "/docs/keep");
    Write("/docs/keep/k.txt", "kept");
    std::string config = install_.ReadFile("/config/qorhttp.cfg");
    config +=
        "\ndir_ctrl open\n/dir_ctrl\n"
        "dir_ctrl nodelete\nexclude delete\n/dir_ctrl\n"
        "dir_access /docs open\ndir_access /docs/keep nodelete\n";
    install_.WriteFile("/config/qorhttp.cfg", config);
    ASSERT_TRUE(Start());
  }

  HttpReply Put(const std::string& target, const std::string& body) {
    return Ask("PUT " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body);
  }
};

TEST_F(UploadTest, PutThenGetReturnsTheBytesAndDeleteRemovesThem) {
  std::string body = PatternBytes(100000);  // more than the receive buffer holds
  // A NUL in the body checks that the bytes are handled by length, not as a C string.
  body[5] = '\0';
  HttpReply put = Put("/docs/new.bin", body);
  EXPECT_EQ(put.status, 201);  // a new file
  EXPECT_NE(put.body.find("/docs/new.bin was put successfully"), std::string::npos) << put.body;
  EXPECT_EQ(install_.ReadFile("/htdocs/docs/new.bin"), body);
  EXPECT_EQ(Ask(Get("/docs/new.bin")).body, body);

  // A second PUT replaces the content, and GET sees the new bytes at once.
  EXPECT_EQ(Ask(Get("/docs/a.html")).body, "<p>a</p>");
  // The replaced file gives 200, and the next GET must not get the reply cached by the GET before
  // it.
  EXPECT_EQ(Put("/docs/a.html", "<p>new</p>").status, 200);
  EXPECT_EQ(Ask(Get("/docs/a.html")).body, "<p>new</p>");

  HttpReply removed = Ask(Get("/docs/new.bin", "", "DELETE"));
  EXPECT_EQ(removed.status, 200);
  EXPECT_NE(removed.body.find("/docs/new.bin was deleted successfully"), std::string::npos);
  EXPECT_EQ(Ask(Get("/docs/new.bin")).status, 404);
  // A second DELETE finds nothing and gets 404.
  EXPECT_EQ(Ask(Get("/docs/new.bin", "", "DELETE")).status, 404);
  // No temporary file stays behind.
  for (const auto& entry : std::filesystem::directory_iterator(htdocs_ + "/docs")) {
    // Part files carry .part in their names; none may remain after completed uploads.
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
  }
}

TEST_F(UploadTest, ControlsAndPathsDecideWhatMayChange) {
  EXPECT_EQ(Ask(Get("/docs/keep/k.txt", "", "DELETE")).status, 403);
  EXPECT_EQ(install_.ReadFile("/htdocs/docs/keep/k.txt"), "kept");
  EXPECT_EQ(Put("/docs/keep/k.txt", "changed").status, 200);  // only DELETE is excluded
  EXPECT_EQ(Put("/small.txt", "x").status, 403);               // no control covers /
  // A target that climbs out of /docs is refused.
  EXPECT_EQ(Put("/docs/../outside.txt", "x").status, 403);
  // The parent directory does not exist, so there is nowhere to make the part file.
  EXPECT_EQ(Put("/docs/missing-dir/f.txt", "x").status, 404);
  // A directory is no file to write: neither it nor its default file is changed.
  EXPECT_EQ(Put("/docs/", "x").status, 409);
  // /docs/keep without a slash is a directory, which a file cannot replace.
  EXPECT_EQ(Put("/docs/keep", "x").status, 409);
  EXPECT_FALSE(std::filesystem::exists(htdocs_ + "/docs/index.html"));
  EXPECT_FALSE(std::filesystem::exists(htdocs_ + "/outside.txt"));
}

TEST_F(UploadTest, ABrokenUploadLeavesTheOldFile) {
  {
    RawConnection connection(server_.port());
    // The client announces 100000 bytes but sends only 7, then closes.
    ASSERT_TRUE(connection.Send(
        "PUT /docs/a.html HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\npartial"));
    // The pause lets the server take the request and start the upload before the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }  // closed before the body is complete
  // The server notices the close and goes on serving.
  HttpReply after = Ask(Get("/docs/a.html"));
  EXPECT_EQ(after.status, 200);
  // The target keeps its old body, and the loop below checks that no part file stays.
  EXPECT_EQ(after.body, "<p>a</p>");
  for (const auto& entry : std::filesystem::directory_iterator(htdocs_ + "/docs")) {
    EXPECT_EQ(entry.path().filename().string().find(".part"), std::string::npos);
  }
}

// The name of the upload part file in `directory` of the target `name`, or "".
std::string PartFileOf(const std::string& directory, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    std::string file = entry.path().filename().string();
    // rfind from position 0 matches only at the start, so this is a prefix test: for a.html it
    // finds names beginning with .a.html.part-.
    if (file.rfind("." + name + ".part-", 0) == 0) {
      return file;
    }
  }
  return "";
}

// A crash in the middle of an upload leaves its part file with the cut body beside the target. No
// request reaches it, and the first start after it is stale removes it, and nothing else.
TEST_F(UploadTest, APartFileThatACrashLeftIsNeverServedAndGoesOnceStale) {
  // More than the receive buffer holds, so that the upload is under way, and less than it
  // announces.
  const std::string cut = PatternBytes(70000);
  // The connection stays open, so the server waits for the remaining 30000 bytes while the 70000
  // sent sit in the part file.
  RawConnection upload(server_.port());
  ASSERT_TRUE(upload.Send("PUT /docs/a.html HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                          cut));
  std::string part;
  // The test polls for up to 5 seconds (500 times 10 ms) until the part file exists and holds all
  // 70000 bytes.
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    part = PartFileOf(htdocs_ + "/docs", "a.html");
    if (!part.empty() && install_.ReadFile("/htdocs/docs/" + part).size() == cut.size()) {
      break;
    }
  }
  ASSERT_NE(part, "");
  // SIGKILL gives the server no chance to clean up, as with a crash; the test expects the exit
  // reported as 128 plus the signal.
  server_.Signal(SIGKILL);
  ASSERT_EQ(server_.WaitExit(), 128 + SIGKILL);
  ASSERT_TRUE(std::filesystem::exists(htdocs_ + "/docs/" + part));

  ASSERT_TRUE(Start());
  // The part file's own name gives 404 to a read, a header request and a removal alike.
  for (const char* method : {"GET", "HEAD", "DELETE"}) {
    SCOPED_TRACE(method);
    RawConnection connection(server_.port());
    ASSERT_TRUE(connection.Send(Get("/docs/" + part, "", method)));
    EXPECT_EQ(connection.ReadLine(), "HTTP/1.1 404 Not Found\r\n");
  }
  // A PUT to the part file's name is refused too, so no request can write over it.
  EXPECT_EQ(Put("/docs/" + part, "replaced").status, 404);
  // Still fresh: it could be a live upload of another server on these documents.
  ASSERT_TRUE(std::filesystem::exists(htdocs_ + "/docs/" + part));
  // Its content is untouched, and the target still has its old body.
  EXPECT_EQ(install_.ReadFile("/htdocs/docs/" + part), cut);
  EXPECT_EQ(Ask(Get("/docs/a.html")).body, "<p>a</p>");

  // Once older than the upload time limit it goes at the next start, in every directory; names
  // of another form stay, however old.
  Write("/docs/sub/.b.txt.part-3-17", "cut");
  Write("/docs/.hidden", "kept");
  Write("/docs/a.html.part-0-1", "kept");
  Write("/docs/.a.html.part-x-1", "kept");
  // All five files are dated an hour back.
  const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const std::string& name : {"/docs/" + part, std::string("/docs/sub/.b.txt.part-3-17"),
                                 std::string("/docs/.hidden"), std::string("/docs/a.html.part-0-1"),
                                 std::string("/docs/.a.html.part-x-1")}) {
    std::filesystem::last_write_time(htdocs_ + name, old);
  }
  // A clean stop and a new start run the removal of stale part files: the two part files go, and
  // the others stay.
  ASSERT_EQ(server_.Stop(), 0);
  ASSERT_TRUE(Start());
  EXPECT_FALSE(std::filesystem::exists(htdocs_ + "/docs/" + part));
  EXPECT_FALSE(std::filesystem::exists(htdocs_ + "/docs/sub/.b.txt.part-3-17"));
  for (const char* kept : {"/docs/.hidden", "/docs/a.html.part-0-1", "/docs/.a.html.part-x-1"}) {
    EXPECT_TRUE(std::filesystem::exists(htdocs_ + kept)) << kept;
  }
}

}  // namespace
}  // namespace vellod
