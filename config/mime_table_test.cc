/*
 * Tests LoadMimeTable and FindMimeEntry through files in a temporary directory: parsing of words
 * and descriptions, case-insensitive lookup, shared buckets, the entry read last winning, failed
 * loads, replacement with old entries kept valid, concurrent readers and odd input.
 */
#include "config/mime_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/message_log.h"
#include "tests/support/message_capture.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

// A catalogue whose lines are just the text argument, so the tests read what was reported.
class MimeTableTest : public ::testing::Test {
 protected:
  // Messages 1301 and 1112 each expand to their text argument alone; the assertion expects the
  // loader to report both entries loaded.
  void SetUp() override { ASSERT_EQ(LoadMessageCatalogueText("1301,%s\n1112,%s\n"), 2); }

  std::string Write(const std::string& name, const std::string& text) {
    return dir_.Write(name, text);
  }

  TempDir dir_;
  MessageCapture messages_;
};

std::string TypeOf(std::string_view extension) {
  const MimeEntry* entry = FindMimeEntry(extension);
  return entry == nullptr ? "<none>" : std::string(entry->type);
}

TEST_F(MimeTableTest, LoadsEntriesWithIconsAndDescriptions) {
  // The "#" line and the "// ..." tail are expected to yield nothing; the empty and
  // whitespace-only lines carry no extension and are skipped; the last line ends without a line
  // feed, so FillTable takes the text's end as the line's end.
  std::string path = Write("mime.txt",
                           "# extensions of the installation\n"
                           "htm text/html\n"
                           "html text/html // the long form\n"
                           "\n"
                           "   \t\n"
                           "png image/png png.gif\n"
                           "jpg,image/jpeg,jpg.gif,JPEG image file\n"
                           "css\ttext/css\tcss.gif \t  Style sheet, level 2\n"
                           "txt text/plain txt.gif X\n"
                           "gif image/gif gif.gif\n"
                           "zip application/zip zip.gif ZIP archive");  // no final line feed
  ASSERT_EQ(LoadMimeTable(path), 0);
  struct Case {
    const char* extension;
    const char* type;
    const char* icon;
    const char* description;
  };
  // jpg shows commas as separators, with the comma after the icon dropped before the description;
  // css shows blanks and tabs after the icon's separator skipped; txt's "X" is below the 2
  // characters a description needs; GIF and Gif check case folding.
  const Case kCases[] = {
      {"htm", "text/html", "", ""},
      {"html", "text/html", "", ""},
      {"png", "image/png", "png.gif", ""},
      {"jpg", "image/jpeg", "jpg.gif", "JPEG image file"},
      {"css", "text/css", "css.gif", "Style sheet, level 2"},
      {"txt", "text/plain", "txt.gif", ""},  // one character is no description
      {"GIF", "image/gif", "gif.gif", ""},
      {"Gif", "image/gif", "gif.gif", ""},
      {"zip", "application/zip", "zip.gif", "ZIP archive"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.extension);
    const MimeEntry* entry = FindMimeEntry(c.extension);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, c.type);
    EXPECT_EQ(entry->icon, c.icon);
    EXPECT_EQ(entry->description, c.description);
  }
  // The empty extension is refused before any bucket is read; "ht" and "htmlx" show that only
  // whole extensions match.
  EXPECT_EQ(FindMimeEntry(""), nullptr);
  EXPECT_EQ(FindMimeEntry("ht"), nullptr);
  EXPECT_EQ(FindMimeEntry("htmlx"), nullptr);
  EXPECT_EQ(FindMimeEntry("#"), nullptr);
  EXPECT_TRUE(messages_.entries().empty());
}

// "GIF" and "A" are each read after their lower-case twin, so each lies ahead of it in its bucket
// and is what FindMimeEntry meets first.
TEST_F(MimeTableTest, LaterLineWinsAndBucketsShareWithoutMixing) {
  // "a" (97) and "!" (33) fall into the same bucket.
  std::string path = Write("mime.txt",
                           "gif image/gif\n"
                           "a type/a\n"
                           "!x type/bang\n"
                           "GIF image/later\n"
                           "A type/A\n");
  ASSERT_EQ(LoadMimeTable(path), 0);
  EXPECT_EQ(TypeOf("gif"), "image/later");
  EXPECT_EQ(TypeOf("a"), "type/A");
  EXPECT_EQ(TypeOf("!x"), "type/bang");
  // "!" and "ax" fall into the buckets of "!x" and "a" yet equal no extension there.
  EXPECT_EQ(TypeOf("!"), "<none>");
  EXPECT_EQ(TypeOf("ax"), "<none>");
}

TEST_F(MimeTableTest, LineWithoutTypeStopsLoadingAndKeepsEarlierEntries) {
  std::string path = Write("mime.txt",
                           "htm text/html\n"
                           "bad\n"
                           "txt text/plain\n");
  EXPECT_EQ(LoadMimeTable(path), -1);
  ASSERT_EQ(messages_.Count(1301), 1);
  // The catalogue line carries the extension of the line without a type; "txt" after it is never
  // read, yet the partial table is published.
  EXPECT_EQ(messages_.entries()[0].line, "bad\n");
  EXPECT_EQ(TypeOf("htm"), "text/html");
  EXPECT_EQ(TypeOf("txt"), "<none>");
  EXPECT_EQ(TypeOf("bad"), "<none>");
}

TEST_F(MimeTableTest, FailedReadKeepsThePreviousTable) {
  ASSERT_EQ(LoadMimeTable(Write("mime.txt", "htm text/html\n")), 0);
  // Writing a file inside "dir" makes that directory, the second unreadable path.
  Write("dir/.keep", "");
  const std::string kUnreadable[] = {dir_.path() + "/missing.txt", dir_.path() + "/dir"};
  for (const std::string& path : kUnreadable) {
    SCOPED_TRACE(path);
    messages_.Clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadMimeTable(path), -1);
    std::string console = testing::internal::GetCapturedStdout();
    EXPECT_NE(console.find("Cannot find " + path), std::string::npos);
    EXPECT_EQ(messages_.Count(1112), 1);
    EXPECT_EQ(TypeOf("htm"), "text/html");
  }
}

TEST_F(MimeTableTest, NewLoadReplacesTheTableAndOldEntriesStayValid) {
  ASSERT_EQ(LoadMimeTable(Write("one.txt", "old type/old old.gif Old entry\n")), 0);
  const MimeEntry* old_entry = FindMimeEntry("old");
  ASSERT_NE(old_entry, nullptr);
  ASSERT_EQ(LoadMimeTable(Write("two.txt", "new type/new\n")), 0);
  EXPECT_EQ(FindMimeEntry("old"), nullptr);
  EXPECT_EQ(TypeOf("new"), "type/new");
  // A request that still holds an entry of the superseded table reads it unharmed.
  EXPECT_EQ(old_entry->type, "type/old");
  EXPECT_EQ(old_entry->description, "Old entry");

  // An empty file is a successful load of an empty table, which supersedes the one before.
  ASSERT_EQ(LoadMimeTable(Write("empty.txt", "")), 0);
  EXPECT_EQ(FindMimeEntry("new"), nullptr);
}

TEST_F(MimeTableTest, ReadersSeeWholeTablesWhileLoadsReplaceThem) {
  std::string text;
  // Filler lines make each load take longer, so the reader's lookups overlap the publishing of new
  // tables.
  for (int i = 0; i < 500; ++i) {
    text += "e" + std::to_string(i) + " type/" + std::to_string(i) + "\n";
  }
  text += "htm text/html\n";
  std::string path = Write("mime.txt", text);
  ASSERT_EQ(LoadMimeTable(path), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> misses{0};
  std::thread reader([&] {
    while (!stop.load()) {
      const MimeEntry* entry = FindMimeEntry("HTM");
      if (entry == nullptr || entry->type != "text/html") {
        ++misses;
      }
    }
  });
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(LoadMimeTable(path), 0);
  }
  stop = true;
  reader.join();
  EXPECT_EQ(misses.load(), 0);
}

TEST_F(MimeTableTest, SurvivesGarbageAndHugeLines) {
  std::string garbage;
  for (int i = 0; i < 20000; ++i) {
    garbage += static_cast<char>((i * 97 + 13) % 255 + 1);  // no zero byte: all of it is read
  }
  (void)LoadMimeTable(Write("garbage.txt", garbage));
  (void)FindMimeEntry(garbage.substr(0, 3));

  std::string description(1 << 20, 'd');
  ASSERT_EQ(LoadMimeTable(Write("huge.txt", "big type/big big.gif " + description + "\n" +
                                                std::string(1 << 20, 'x') + " type/x\n")),
            0);
  const MimeEntry* big = FindMimeEntry("BIG");
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->description.size(), description.size());
  EXPECT_EQ(TypeOf(std::string(1 << 20, 'X')), "type/x");

  // Text after a zero byte is not part of the table.
  ASSERT_EQ(LoadMimeTable(Write("zero.txt", std::string("htm text/html\n\0txt text/plain\n", 30))),
            0);
  EXPECT_EQ(TypeOf("htm"), "text/html");
  EXPECT_EQ(TypeOf("txt"), "<none>");
}

}  // namespace
}  // namespace vellod
