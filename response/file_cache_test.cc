/*
 * Tests the file cache through the calls a static delivery makes for one request: AcquireEntry(),
 * PrepareEntry(), TakeOutEntry() on a negative result, then ReleaseEntry(). The fixture loads a
 * two-line MIME table, sets a default type and a reply prefix, and publishes the current time to
 * the cached clock so that tests can step past trust periods by publishing later times. Lifetimes
 * are checked through the pool's in_use() and the tree's node_count(). Steps that must not wait
 * run under ReturnsInTime(), which has a way to release a step that blocks so the test still ends.
 */
#include "response/file_cache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/text.h"
#include "config/mime_table.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

namespace fs = std::filesystem;

// Runs `step` on a thread of its own; false when it took more than 2 s to return. A step that is
// late gets `unblock` called, then is waited for.
bool ReturnsInTime(const std::function<void()>& step, const std::function<void()>& unblock = {}) {
  // std::launch::async gives the step its own thread, so the 2 s wait can expire while the step is
  // still blocked.
  std::future<void> done = std::async(std::launch::async, step);
  bool in_time = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
  if (!in_time && unblock) {
    unblock();
  }
  // Waiting here, after `unblock`, keeps the step from outliving the locals it captured by
  // reference.
  done.wait();
  return in_time;
}

class FileCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only "html" and "txt" are known; every other extension falls back to `defaulttype`.
    ASSERT_EQ(LoadMimeTable(dir_.Write("mime.txt", "html text/html\ntxt text/plain\n")), 0);
    CopyText(host_.defaulttype, "application/octet-stream");
    // The prefix has no "Date: " line, so BuildReply() leaves `date_at` at 0.
    host_.reply_prefix = "HTTP/1.1 200 OK\r\nServer: test\r\n";
    // PrepareEntry() reads TheClock(), so trust periods are measured from `now_`; TearDown()
    // republishes real time for the tests that follow.
    now_ = time(nullptr);
    TheClock().Publish(now_);
  }
  void TearDown() override { TheClock().Publish(time(nullptr)); }

  // Writes `name` with `bytes` and a modification time `age` seconds before now.
  std::string WriteAged(const std::string& name, const std::string& bytes, int64_t age) {
    std::string path = dir_.Write(name, bytes);
    // Ages set expiry: NewExpiry() adds (age / 100) * 25 seconds, so an age of 1000 gives 250 s of
    // trust.
    auto stamp = fs::file_time_type::clock::now() - std::chrono::seconds(age);
    fs::last_write_time(path, stamp);
    return path;
  }

  // One request's cache step for `path`, as static delivery performs it.
  int Request(const std::string& path, std::shared_ptr<const CachedReply>& reply,
              const char* if_modified_since = nullptr, const char* if_none_match = nullptr) {
    // AcquireEntry() takes a writable span because it may rewrite the path to a default name.
    char buffer[268] = {};
    CopyText(buffer, path);
    HttpRequest request{};
    request.if_modified_since = const_cast<char*>(if_modified_since);
    request.if_none_match = const_cast<char*>(if_none_match);
    // A `dir_length` of 0 and no further defaults use the path exactly as given.
    CacheEntry* entry = AcquireEntry(cache_, buffer, 0, {});
    int result = PrepareEntry(cache_, host_, *entry, request, control_, reply);
    // Missing files and directories are taken out so that no entry stays cached for them.
    if (result < 0) {
      TakeOutEntry(cache_, *entry);
    }
    // Always paired with AcquireEntry(); after a take-out this last release frees the entry.
    ReleaseEntry(cache_, *entry);
    return result;
  }

  std::string Body(const std::shared_ptr<const CachedReply>& reply) {
    // For a big file `bytes` holds only the header, so this is empty; for a whole reply it
    // includes any control texts.
    return reply->bytes.substr(reply->header_length);
  }

  TempDir dir_;
  ServerConfig host_;
  FileCache cache_;
  DirControl* control_ = nullptr;
  time_t now_ = 0;
};

TEST(ReversedHexTest, DigitsLeastSignificantFirst) {
  struct Case {
    uint64_t value;
    const char* text;
  };
  // Digits come least significant first: 418 is 0x1a2, giving "2a1"; 16 is 0x10, giving "01". The
  // all-ones value fills all 16 bytes, which works because a view with its length is returned, not
  // a terminated string.
  constexpr Case kCases[] = {{418, "2a1"}, {25000, "8a16"},
                             {0, "0"},     {15, "f"},
                             {16, "01"},   {0xFFFFFFFFFFFFFFFFull, "ffffffffffffffff"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    char buffer[16];
    EXPECT_EQ(ReversedHex(c.value, buffer), c.text);
  }
  FileStatus status;
  // 0x12345 masked to 0xFFFF is 0x2345, which reverses to "5432".
  status.serial = 0x12345;   // only the low 16 bits count
  status.size = 5000000000;  // 0x12a05f200, beyond 4 GiB
  status.modified = 418;
  char tag[kEntityTagSize];
  FormatEntityTag(status, tag);
  // The tag is serial, size and modification time, each reversed and joined by dashes.
  EXPECT_STREQ(tag, "5432-002f50a21-2a1");
}

TEST_F(FileCacheTest, SmallFilesAreHeldWholeAndBigFilesKeepTheirHeader) {
  struct Case {
    const char* name;
    size_t size;
    bool whole;
  };
  // kBigFileLimit is 25000 and the test is `file_size > kBigFileLimit`, so exactly 25000 bytes is
  // still held whole and 25001 keeps only the header. An empty file is whole with no body.
  constexpr Case kCases[] = {{"limit.html", 25000, true},
                             {"over.html", 25001, false},
                             {"small.txt", 418, true},
                             {"empty.txt", 0, true}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, 'x');
    std::string path = WriteAged(c.name, bytes, 1000);
    std::shared_ptr<const CachedReply> reply;
    ASSERT_EQ(Request(path, reply), kEntryReady);
    EXPECT_EQ(reply->whole, c.whole);
    FileStatus status;
    ASSERT_TRUE(StatusOfPath(path.c_str(), status).ok());
    char tag[kEntityTagSize];
    FormatEntityTag(status, tag);
    char date[kHttpDateSize];
    FormatHttpDate(date, static_cast<time_t>(status.modified));
    std::string type = std::string(c.name).ends_with("html") ? "text/html" : "text/plain";
    // Without a control, Content-Length is the file size alone.
    std::string header =
        "HTTP/1.1 200 OK\r\nServer: test\r\nConnection: Keep-Alive\r\n"
        "Content-Type: " +
        type + "\r\nContent-Length: " + std::to_string(c.size) + "\r\nETag: \"" + tag +
        "\"\r\nLast-Modified: " + date + "\r\n\r\n";
    EXPECT_EQ(reply->Header(), header);
    // A big file's `bytes` equal its header: the body is sent from the file.
    EXPECT_EQ(reply->bytes, c.whole ? header + bytes : header);
    EXPECT_EQ(reply->ContentType(), type);
    EXPECT_EQ(reply->bytes.substr(reply->keep_alive_offset, kKeepAliveLine.size()), kKeepAliveLine);
    EXPECT_EQ(reply->file_size, static_cast<int64_t>(c.size));
  }
}

TEST_F(FileCacheTest, ContentTypeComesFromTheFileNameOrTheDefault) {
  struct Case {
    const char* name;
    const char* type;
  };
  // The extension is taken only after the last slash. "README" has no dot, so the default type
  // applies and the dot in "v1.2" is ignored. "notes.TXT" maps to text/plain despite the ".html"
  // directory.
  constexpr Case kCases[] = {{"v1.2/README", "application/octet-stream"},
                             {"docs.html/notes.TXT", "text/plain"},
                             {"page.unknown", "application/octet-stream"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<const CachedReply> reply;
    ASSERT_EQ(Request(WriteAged(c.name, "abc", 1000), reply), kEntryReady);
    EXPECT_EQ(reply->ContentType(), c.type);
  }
}

TEST_F(FileCacheTest, ControlTextsWrapOnlyHtmlFiles) {
  DirControl control;
  control.header = "<h1>top</h1>";
  // The lengths are counted explicitly: 12 and 10 characters.
  control.header_length = 12;
  control.footer = "<p>end</p>";
  control.footer_length = 10;
  control_ = &control;
  std::shared_ptr<const CachedReply> reply;
  // "HTML" starts with "htm" when case is ignored, so the texts wrap it; Content-Length is 12 + 4
  // + 10 = 26.
  ASSERT_EQ(Request(WriteAged("page.HTML", "body", 1000), reply), kEntryReady);
  EXPECT_TRUE(reply->control_texts);
  EXPECT_EQ(Body(reply), "<h1>top</h1>body<p>end</p>");
  // `body_offset` points past the control header, at the file's own first byte.
  EXPECT_EQ(reply->bytes.substr(reply->body_offset, 4), "body");  // where a range starts
  EXPECT_NE(reply->Header().find("Content-Length: 26\r\n"), std::string_view::npos);
  // "txt" does not start with "htm", so the control is ignored even though one is set.
  ASSERT_EQ(Request(WriteAged("plain.txt", "body", 1000), reply), kEntryReady);
  EXPECT_FALSE(reply->control_texts);
  EXPECT_EQ(Body(reply), "body");
}

TEST_F(FileCacheTest, ConditionalRequestsGet304) {
  std::string path = WriteAged("c.html", "content", 1000);
  std::shared_ptr<const CachedReply> first;
  ASSERT_EQ(Request(path, first), kEntryReady);
  std::string date = first->last_modified;
  // A lower-case date with a length parameter is expected to count as the same date.
  std::string lower_with_length = date + "; length=7";
  for (char& ch : lower_with_length) {
    ch = LowerAscii(ch);
  }
  std::string quoted = "\"" + std::string(first->entity_tag) + "\"";
  // This date lies before the file's modification time, so the file counts as changed.
  std::string later = "Sat, 01 Jan 2000 00:00:00 GMT";
  struct Case {
    const char* if_modified_since;
    const char* if_none_match;
    int result;
  };
  // An unquoted tag does not match If-None-Match. In the last case a matching If-None-Match
  // decides even though the date alone would not.
  const Case cases[] = {{date.c_str(), nullptr, kEntryCurrent},
                        {lower_with_length.c_str(), nullptr, kEntryCurrent},
                        {later.c_str(), nullptr, kEntryReady},
                        {nullptr, quoted.c_str(), kEntryCurrent},
                        {nullptr, first->entity_tag, kEntryReady},
                        {later.c_str(), quoted.c_str(), kEntryCurrent}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.if_modified_since ? c.if_modified_since : "-") << " "
                                    << (c.if_none_match ? c.if_none_match : "-"));
    std::shared_ptr<const CachedReply> reply;
    EXPECT_EQ(Request(path, reply, c.if_modified_since, c.if_none_match), c.result);
    // The file never changes, so each answer carries the first reply's tag.
    EXPECT_STREQ(reply->entity_tag, first->entity_tag);
  }
  // A first request that is already current is answered without building a reply.
  std::shared_ptr<const CachedReply> reply;
  std::string other = WriteAged("d.html", "content", 1000);
  // Fill() holds the mark and publishes validators with empty `bytes`; the next unconditional
  // request finds no reply held and fills again.
  ASSERT_EQ(Request(other, reply, date.c_str()), kEntryCurrent);
  ASSERT_EQ(Request(other, reply), kEntryReady);
  EXPECT_EQ(Body(reply), "content");
}

TEST_F(FileCacheTest, ChangedFileIsRereadOnlyAfterItsTrustPeriod) {
  // 10000 / 100 * 25 gives 2500 s of trust. For age 50, 50 / 100 is 0, so the expiry equals now
  // and `now < expiry` fails each time.
  std::string old_file = WriteAged("old.txt", "first", 10000);  // trusted for 2500 s
  std::string new_file = WriteAged("new.txt", "first", 50);     // checked every time
  std::shared_ptr<const CachedReply> reply;
  ASSERT_EQ(Request(old_file, reply), kEntryReady);
  ASSERT_EQ(Request(new_file, reply), kEntryReady);
  WriteAged("old.txt", "second", 9000);
  WriteAged("new.txt", "second", 40);
  // Still inside the trust period, the held "first" is sent without looking at the file.
  ASSERT_EQ(Request(old_file, reply), kEntryReady);
  EXPECT_EQ(Body(reply), "first");
  // The status check sees a new modification time, so Fill() reads "second".
  ASSERT_EQ(Request(new_file, reply), kEntryReady);
  EXPECT_EQ(Body(reply), "second");
  // now_ + 2499 is still below the expiry of now_ + 2500.
  TheClock().Publish(now_ + 2499);
  ASSERT_EQ(Request(old_file, reply), kEntryReady);
  EXPECT_EQ(Body(reply), "first");
  // Past expiry, the status check finds the changed time and rereads.
  TheClock().Publish(now_ + 2501);
  ASSERT_EQ(Request(old_file, reply), kEntryReady);
  EXPECT_EQ(Body(reply), "second");
}

TEST_F(FileCacheTest, AnUnchangedFileIsNotReadAgainAfterItsTrustPeriod) {
  std::string path = WriteAged("young.txt", "same", 50);  // checked every time
  std::shared_ptr<const CachedReply> first;
  std::shared_ptr<const CachedReply> again;
  ASSERT_EQ(Request(path, first), kEntryReady);
  ASSERT_EQ(Request(path, again), kEntryReady);
  // Same object: the status and tag matched, so only the expiry was renewed.
  EXPECT_EQ(again.get(), first.get());  // the held reply, not a new reading
  // Another file under the name, with the same time and size, is read.
  std::string other = WriteAged("other.txt", "diff", 50);
  // Time and size ("same" and "diff" are both 4 bytes) match, so only the tag's serial part can
  // tell the files apart.
  fs::last_write_time(other, fs::last_write_time(path));
  fs::rename(other, path);
  ASSERT_EQ(Request(path, again), kEntryReady);
  EXPECT_NE(again.get(), first.get());
  EXPECT_EQ(Body(again), "diff");
}

TEST(CacheLockTest, AWriterGetsInWhileReadersKeepOverlapping) {
  CacheLock lock;
  std::atomic<bool> done{false};
  std::atomic<int> rounds{0};
  // Two readers sleeping while they hold the lock overlap, so the lock is rarely free of readers.
  auto reader = [&] {
    while (!done.load()) {
      lock.LockShared();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lock.UnlockShared();
      ++rounds;
    }
  };
  std::thread first(reader);
  std::thread second(reader);
  while (rounds.load() < 10) {
    std::this_thread::yield();
  }
  // Without writer preference the two readers would hand the lock to each other for ever.
  lock.LockExclusive();
  // `done` is set while writing, so each reader leaves its loop after its current round.
  done = true;
  lock.UnlockExclusive();
  first.join();
  second.join();
}

TEST_F(FileCacheTest, KeysCompareExactly) {
  std::shared_ptr<const CachedReply> reply;
  std::string upper = WriteAged("A.html", "upper", 1000);
  std::string lower = WriteAged("a.html", "lower", 1000);
  ASSERT_EQ(Request(upper, reply), kEntryReady);
  EXPECT_EQ(Body(reply), "upper");
  ASSERT_EQ(Request(lower, reply), kEntryReady);
  EXPECT_EQ(Body(reply), "lower");
  // Two entries, one per exact key.
  EXPECT_EQ(cache_.tree.node_count(), 2);
}

TEST_F(FileCacheTest, DirectoryAndMissingFileAreReportedAndTakenOut) {
  std::shared_ptr<const CachedReply> reply;
  fs::create_directory(dir_.path() + "/sub");
  EXPECT_EQ(Request(dir_.path() + "/sub", reply), kEntryDirectory);
  EXPECT_EQ(Request(dir_.path() + "/absent.html", reply), kEntryMissing);
  // A FIFO without a writer is neither waited for nor served.
  std::string fifo = dir_.path() + "/pipe.html";
  // Opening a FIFO for reading would block until a writer appears unless it is opened without
  // blocking.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  int result = 0;
  EXPECT_TRUE(ReturnsInTime([&] { result = Request(fifo, reply); },
                            [&] { UniqueFd writer(::open(fifo.c_str(), O_RDWR | O_NONBLOCK)); }));
  EXPECT_EQ(result, kEntryMissing);
  EXPECT_EQ(cache_.tree.node_count(), 0);
  // Each negative result was taken out and released, so no entry remains.
  EXPECT_EQ(cache_.entry_pool.in_use(), 0);
}

TEST_F(FileCacheTest, AFailedFillPublishesNothingAndClearsItsMark) {
  std::string path = dir_.path() + "/gone.html";
  char buffer[268] = {};
  CopyText(buffer, path);
  HttpRequest request{};
  CacheEntry* entry = AcquireEntry(cache_, buffer, 0, {});
  std::shared_ptr<const CachedReply> reply;
  EXPECT_EQ(PrepareEntry(cache_, host_, *entry, request, nullptr, reply), kEntryMissing);
  // The open fails before any mark is taken, so nothing is stored and `loading` stays clear.
  EXPECT_FALSE(entry->loading.load());
  EXPECT_EQ(entry->reply.load(), nullptr);
  // Take-out then release: the count falls to 0 with the removed bit set, which frees the entry.
  TakeOutEntry(cache_, *entry);
  ReleaseEntry(cache_, *entry);
  EXPECT_EQ(cache_.entry_pool.in_use(), 0);
  // Once the file exists, the next request fills a fresh entry.
  dir_.Write("gone.html", "back");
  ASSERT_EQ(Request(path, reply), kEntryReady);
  EXPECT_EQ(Body(reply), "back");
}

TEST_F(FileCacheTest, ARequestThatMeetsAFillUnderWayAnswersFromTheFileAtOnce) {
  std::string path = WriteAged("shared.html", "shared", 1000);
  char buffer[268] = {};
  CopyText(buffer, path);
  HttpRequest request{};
  CacheEntry* first = AcquireEntry(cache_, buffer, 0, {});
  // Set by hand, the mark stands for a filler at work; LoadingMark's compare-exchange then fails
  // for other requests.
  first->loading.store(true);  // the first request is reading the file into the new entry

  // A second request neither waits for that first fill to find the entry nor to answer.
  CacheEntry* second = nullptr;
  int result = 0;
  std::shared_ptr<const CachedReply> own;
  // The entry's expiry is 0, so PrepareEntry() goes to Fill(), which builds a reply without the
  // mark.
  ASSERT_TRUE(ReturnsInTime([&] {
    char other[268] = {};
    CopyText(other, path);
    second = AcquireEntry(cache_, other, 0, {});
    result = PrepareEntry(cache_, host_, *second, request, nullptr, own);
  }));
  EXPECT_EQ(second, first);
  ASSERT_EQ(result, kEntryReady);
  EXPECT_EQ(Body(own), "shared");
  // Its reply was its own: the entry is left to the fill under way.
  EXPECT_EQ(first->reply.load(), nullptr);
  EXPECT_EQ(first->expiry.load(), 0);
  EXPECT_TRUE(first->loading.load());
  std::string date = own->last_modified;
  request.if_modified_since = date.data();
  // The current answer without the mark also leaves the entry untouched.
  EXPECT_EQ(PrepareEntry(cache_, host_, *second, request, nullptr, own), kEntryCurrent);
  EXPECT_EQ(first->reply.load(), nullptr);
  request.if_modified_since = nullptr;

  // The filler publishes its reading, and later requests send that very reply.
  first->loading.store(false);
  std::shared_ptr<const CachedReply> filled;
  ASSERT_EQ(PrepareEntry(cache_, host_, *first, request, nullptr, filled), kEntryReady);
  EXPECT_EQ(first->reply.load(), filled);
  EXPECT_NE(first->expiry.load(), 0);
  EXPECT_FALSE(first->loading.load());
  ASSERT_EQ(PrepareEntry(cache_, host_, *second, request, nullptr, own), kEntryReady);
  // Age 1000 gives 250 s of trust, so the second request is handed the very reply just stored.
  EXPECT_EQ(own, filled);
  ReleaseEntry(cache_, *second);
  ReleaseEntry(cache_, *first);
  // Both released while still in the tree, so the entry stays in the pool.
  EXPECT_EQ(cache_.entry_pool.in_use(), 1);
}

TEST_F(FileCacheTest, TheLastUserOfAnEntryTakenOutFreesIt) {
  std::string path = WriteAged("used.html", "used", 1000);
  char buffer[268] = {};
  CopyText(buffer, path);
  CacheEntry* first = AcquireEntry(cache_, buffer, 0, {});
  CacheEntry* second = AcquireEntry(cache_, buffer, 0, {});
  // The second lookup finds the same path under the shared lock.
  ASSERT_EQ(first, second);
  EXPECT_EQ(first->users.count(), 2);
  TakeOutEntry(cache_, *first);
  // The entry is no longer what the tree holds for its path, so the second take-out skips it.
  TakeOutEntry(cache_, *first);  // twice is harmless
  EXPECT_TRUE(first->users.removed());
  EXPECT_EQ(cache_.tree.node_count(), 0);
  // A new lookup gets a new entry; the one taken out lives on for its users.
  CacheEntry* third = AcquireEntry(cache_, buffer, 0, {});
  EXPECT_NE(third, first);
  EXPECT_EQ(cache_.entry_pool.in_use(), 2);
  // Drop() is true only when the previous word was kRemoved | 1; here it was kRemoved | 2.
  ReleaseEntry(cache_, *first);
  EXPECT_EQ(cache_.entry_pool.in_use(), 2);
  ReleaseEntry(cache_, *second);
  EXPECT_EQ(cache_.entry_pool.in_use(), 1);

  // By path: an entry in use is freed by its last user, one without users at once.
  TakeOutPath(cache_, buffer);
  EXPECT_EQ(cache_.tree.node_count(), 0);
  EXPECT_EQ(cache_.entry_pool.in_use(), 1);
  ReleaseEntry(cache_, *third);
  EXPECT_EQ(cache_.entry_pool.in_use(), 0);
  // Leaves a cached entry with no users; TakeOutPath() then frees it at once.
  ReleaseEntry(cache_, *AcquireEntry(cache_, buffer, 0, {}));
  EXPECT_EQ(cache_.entry_pool.in_use(), 1);
  TakeOutPath(cache_, buffer);
  EXPECT_EQ(cache_.entry_pool.in_use(), 0);
  TakeOutPath(cache_, buffer);  // nothing cached: nothing happens
  EXPECT_EQ(cache_.tree.node_count(), 0);
}

TEST_F(FileCacheTest, FurtherDefaultFilesAreTried) {
  fs::create_directory(dir_.path() + "/d");
  // Only the further default exists; "index.html" does not.
  WriteAged("d/default.htm", "second default", 1000);
  const std::vector<std::string> further = {"default.htm"};
  std::string dir = dir_.path() + "/d/";
  for (int round = 0; round < 2; ++round) {  // uncached, then cached
    SCOPED_TRACE(round);
    char buffer[268] = {};
    CopyText(buffer, dir + "index.html");
    // Round 0 finds no entry, and ChooseDefault() fails to open "index.html" and opens
    // "default.htm". Round 1 finds the cached default by name. Both rounds leave that name in the
    // buffer.
    CacheEntry* entry = AcquireEntry(cache_, buffer, dir.size(), further);
    EXPECT_EQ(std::string(buffer), dir + "default.htm");
    EXPECT_STREQ(entry->path, buffer);
    ReleaseEntry(cache_, *entry);
  }
  fs::create_directory(dir_.path() + "/empty");
  std::string empty = dir_.path() + "/empty/";
  char buffer[268] = {};
  CopyText(buffer, empty + "index.html");
  // No name opens, so the buffer is cut back to the directory and the entry is keyed by it.
  CacheEntry* entry = AcquireEntry(cache_, buffer, empty.size(), further);
  EXPECT_EQ(std::string(buffer), empty);
  HttpRequest request{};
  std::shared_ptr<const CachedReply> reply;
  EXPECT_EQ(PrepareEntry(cache_, host_, *entry, request, nullptr, reply), kEntryDirectory);
  TakeOutEntry(cache_, *entry);
  ReleaseEntry(cache_, *entry);
}

TEST_F(FileCacheTest, ConcurrentReadersShareEntries) {
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i) {
    std::string name = "f" + std::to_string(i) + ".html";
    // Age 10 gives 0 s of trust, so those files are checked on every request; age 10000 gives 2500
    // s.
    paths.push_back(WriteAged(name, std::string(100 + i, 'a' + i), i % 2 == 0 ? 10 : 10000));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        // Each thread steps through the paths from its own offset, so threads share entries.
        size_t which = static_cast<size_t>(t + i) % paths.size();
        std::shared_ptr<const CachedReply> reply;
        char buffer[268] = {};
        CopyText(buffer, paths[which]);
        HttpRequest request{};
        CacheEntry* entry = AcquireEntry(cache_, buffer, 0, {});
        int result = PrepareEntry(cache_, host_, *entry, request, nullptr, reply);
        if (result != kEntryReady || Body(reply) != std::string(100 + which, 'a' + which)) {
          ++wrong;
        }
        if (i % 50 == 0) {
          // A use continues after the take-out until the release below.
          TakeOutEntry(cache_, *entry);  // as DELETE does, while others still send from it
        }
        ReleaseEntry(cache_, *entry);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  // Taken-out entries were freed by their last users, so every block left in the pool is a tree
  // entry.
  EXPECT_EQ(cache_.entry_pool.in_use(), cache_.tree.node_count());
}

}  // namespace
}  // namespace vellod
