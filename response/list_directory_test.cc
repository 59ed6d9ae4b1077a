/*
 * Tests ListDirectory and ListFilesByTime against real temporary directories. The fixture loads a
 * small MIME table and creates a root directory. List() calls ListDirectory with an output buffer
 * of a chosen size, checks how the reply parts are recorded, and joins them into one string.
 * RowsOf() then reads that string row by row through Between(), and the decoders undo the page's
 * escaping so names can be compared with the names on disk. The ListFilesByTime test creates its
 * files within one second and then rewrites their modification times, so its expected order
 * depends on whether the file system records birth times.
 */
#include "response/list_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/mime_table.h"
#include "platform/directory.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

// One row of an HTML page as a browser would read it.
struct Row {
  // The text between "<TT>" and "</TT>" in the first cell: the whole img element, with its quoting
  // as written.
  std::string icon;
  // The raw href value, still percent-encoded; the link text and description are likewise kept
  // escaped.
  std::string link;
  std::string shown;
  std::string description;
};

// Returns the text between the next `open` at or after `pos` and the following `close`, and moves
// `pos` just past `close`. When `open` is absent it returns "" and sets `pos` to npos. When
// `close` is absent it returns the rest of the text and sets `pos` to npos, which ends the
// caller's loop.
std::string Between(const std::string& text, size_t& pos, std::string_view open,
                    std::string_view close) {
  size_t start = text.find(open, pos);
  if (start == std::string::npos) {
    pos = std::string::npos;
    return "";
  }
  start += open.size();
  size_t end = text.find(close, start);
  pos = end == std::string::npos ? std::string::npos : end + close.size();
  return text.substr(start, end - start);
}

std::vector<Row> RowsOf(const std::string& page) {
  std::vector<Row> rows;
  // Parsing starts after the heading row, so the column-title links are never read as entries.
  size_t pos = page.find("<hr></td></tr>");
  while (pos != std::string::npos && page.find("<tr><td><TT>", pos) != std::string::npos) {
    Row row;
    row.icon = Between(page, pos, "<tr><td><TT>", "</TT>");
    row.link = Between(page, pos, "<a href=", " ><tt>");
    // The link's close " ><tt>" is 6 bytes and ends with the "<tt>" that opens the shown name.
    // Stepping back 6 bytes lets the next search find that "<tt>" again.
    pos -= 6;
    row.shown = Between(page, pos, "<tt>", "</tt></a>");
    // The centred date cell is skipped; only its position matters, so the description search
    // starts after it.
    Between(page, pos, "<td align=center><tt>", "</tt>");
    row.description = Between(page, pos, "<td><tt>", "</tt></td></tr>");
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> Shown(const std::string& page) {
  std::vector<std::string> names;
  for (const Row& row : RowsOf(page)) {
    names.push_back(row.shown);
  }
  return names;
}

// "&amp;" is decoded last. Otherwise "&amp;lt;" would first become "&lt;" and then "<", and the
// name would be decoded twice.
std::string HtmlDecode(std::string text) {
  const std::pair<const char*, const char*> kReferences[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : kReferences) {
    for (size_t at; (at = text.find(from)) != std::string::npos;) {
      text.replace(at, std::strlen(from), to);
    }
  }
  return text;
}

std::string UrlDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A "%" is decoded only when two more characters follow; `stoi` reads those two as hex, so
    // "%41" gives "A".
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void SetModified(const std::string& path, time_t time) {
  // The first timespec is the access time and the second the modification time.
  // AT_SYMLINK_NOFOLLOW makes a link keep its own times instead of passing them to its target.
  struct timespec times[2] = {{time, 0}, {time, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

class ListDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Three entries cover the cases the tests rely on: html has an icon and a plain description,
    // txt has neither, and dat has a description containing markup and "&".
    ASSERT_EQ(LoadMimeTable(tmp_.Write("mime.txt",
                                       "html text/html html.gif HTML page\n"
                                       "txt text/plain\n"
                                       "dat application/x-data data.gif <b>Data</b> & more\n")),
              0);
    root_ = tmp_.path() + "/root";
    std::filesystem::create_directories(root_);
  }

  // Lists `path` into an output buffer of exactly `room` bytes and returns the page, parts
  // joined, after checking that the parts add up to the returned length and stay in their buffers.
  std::string List(const std::string& path, int root_length, int form, size_t room = 60000,
                   const char* query = nullptr) {
    HttpRequest request{};
    request.query = const_cast<char*>(query);
    std::vector<char> output(room);
    ListingParts parts;
    result_ = ListDirectory(request, path, output, root_length, form, parts);
    // Recorded even on failure, so tests can read how many parts the last call used.
    part_count_ = request.part_count;
    if (result_ < 0) {
      return "";
    }
    if (request.part_count == 0) {
      EXPECT_EQ(request.parts, nullptr);
      EXPECT_LE(static_cast<size_t>(result_), room);
      return std::string(output.data(), static_cast<size_t>(result_));
    }
    // When the page spills over, the first part must be the caller's own buffer and must not be
    // longer than the room given.
    EXPECT_EQ(request.parts[0].data, output.data());
    EXPECT_LE(static_cast<size_t>(request.parts[0].length), room);
    std::string page;
    for (int i = 0; i < request.part_count; ++i) {
      const ReplyPart& part = request.parts[i];
      if (i > 0) {
        EXPECT_GT(part.length, 0) << "part " << i;
        EXPECT_LE(part.length, ListingParts::kPartSize);
        // A row or a heading never straddles two parts.
        std::string_view start(part.data, 4);
        // Each later part must begin with a row, a heading, a table tag or the doctype, so no part
        // boundary falls inside a row.
        EXPECT_TRUE(start == "<tr>" || start == "<h3>" || start == "<tab" || start == "</ta" ||
                    start == "<!DO")
            << "part " << i;
      }
      page.append(part.data, static_cast<size_t>(part.length));
    }
    // The joined length must equal the returned total, so no part is counted twice or left out.
    EXPECT_EQ(page.size(), static_cast<size_t>(result_));
    return page;
  }

  std::string ListHtml(const std::string& dir, const char* query = nullptr) {
    // The trailing "/" gives the HTML form's cut at the last "/" something to remove. For the
    // root, cutting "…/root/" leaves exactly root_.size() characters, so the page has no parent
    // row; for "…/root/sub/" the rest is longer, so it does.
    return List(dir + "/", static_cast<int>(root_.size()), kListingHtml, 60000, query);
  }

  std::string File(const std::string& name, size_t size, time_t modified = 0) {
    std::string path = tmp_.Write("root/" + name, std::string(size, 'x'));
    if (modified != 0) {
      // A time of 0 keeps the creation time, so callers pass 0 when the date does not matter.
      SetModified(path, modified);
    }
    return path;
  }

  TempDir tmp_;
  std::string root_;
  int result_ = 0;
  int part_count_ = 0;
};

TEST_F(ListDirectoryTest, SortOrdersFromTheQuery) {
  // Names, sizes and dates are chosen so that each of the three keys gives a different order:
  // sizes are B 10 < c 20 < a 30, and dates are B < a < c.
  File("a.txt", 30, 2000000);
  File("B.txt", 10, 1000000);
  File("c.txt", 20, 3000000);
  struct Case {
    const char* query;
    std::vector<std::string> names;
    // Each column links to its own descending order, except the column now sorted descending,
    // which links back to ascending. For query "4" (date descending) the links are File ?3, Size
    // ?5, Date ?1.
    const char* heads;  // the File, Size and Date links
  };
  const Case kCases[] = {
      {nullptr, {"a.txt", "B.txt", "c.txt"}, "354"}, {"0", {"a.txt", "B.txt", "c.txt"}, "354"},
      {"1", {"B.txt", "a.txt", "c.txt"}, "354"},     {"2", {"B.txt", "c.txt", "a.txt"}, "354"},
      {"3", {"c.txt", "B.txt", "a.txt"}, "054"},     {"4", {"c.txt", "a.txt", "B.txt"}, "351"},
      {"5", {"a.txt", "c.txt", "B.txt"}, "324"},     {"5&x=1", {"a.txt", "c.txt", "B.txt"}, "324"},
      {"7", {"a.txt", "B.txt", "c.txt"}, "354"},     {"-3", {"a.txt", "B.txt", "c.txt"}, "354"},
      {"name", {"a.txt", "B.txt", "c.txt"}, "354"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.query == nullptr ? "(none)" : c.query);
    std::string page = ListHtml(root_, c.query);
    EXPECT_EQ(Shown(page), c.names);
    std::string heads = std::string("<a href= ?") + c.heads[0] + ">File</a>" +
                        "</td><td align=right><a href= ?" + c.heads[1] + ">Size</a>" +
                        "&nbsp;&nbsp;</td><td align=center><a href= ?" + c.heads[2] + ">Date</a>";
    EXPECT_NE(page.find(heads), std::string::npos) << page;
  }
}

TEST_F(ListDirectoryTest, PageOfTheRootAndOfASubdirectory) {
  File("sub/inner.html", 5);
  File("top.txt", 1234567);
  std::string page = ListHtml(root_);
  EXPECT_EQ(
      page.rfind("<!DOCTYPE html><html><head><meta charset=utf-8></head><body>"
                 "<table align = left border = 0 width = 100% ><h3><u>Index of / </u></h3>",
                 0),
      0u)
      << page;
  // 22 is the length of "</table></body></html>", so this checks how the page ends.
  EXPECT_EQ(page.substr(page.size() - 22), "</table></body></html>");
  std::vector<Row> rows = RowsOf(page);
  ASSERT_EQ(rows.size(), 2u);  // no parent row at the root
  EXPECT_EQ(rows[0].shown, "sub");
  EXPECT_EQ(rows[0].icon, "<img src='/icons/dir.gif' border = 0 >");
  // Directory icons are written with quotes and file icons without, so the expected strings differ
  // in quoting.
  EXPECT_EQ(rows[1].icon, "<img src=/icons/f.gif border = 0 >");  // txt: an entry without icon
  EXPECT_EQ(rows[1].description, "");
  // The size is right-aligned in nine characters: 1234567 gets two leading blanks.
  EXPECT_NE(page.find("<td align=right><tt>  1234567</tt>&nbsp;&nbsp;</td>"), std::string::npos);

  page = ListHtml(root_ + "/sub");
  EXPECT_NE(page.find("<h3><u>Index of /sub </u></h3>"), std::string::npos) << page;
  rows = RowsOf(page);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].shown, "parent dir");
  // The parent row's link is the relative "..", and its text is "parent dir".
  EXPECT_EQ(rows[0].link, "..");
  EXPECT_EQ(rows[0].icon, "<img src='/icons/dir.gif' border = 0 >");
  EXPECT_EQ(rows[1].link, "inner.html");
  EXPECT_EQ(rows[1].icon, "<img src=/icons/html.gif border = 0 >");
  EXPECT_EQ(rows[1].description, "HTML page");
}

TEST_F(ListDirectoryTest, HiddenAndNonRegularEntriesAreLeftOut) {
  File(".hidden", 1);
  File(".hiddendir/x", 1);
  std::string target = File("target.dat", 77);
  File("UPPER.HTML", 3);
  File("Makefile", 3);
  std::filesystem::create_symlink(target, root_ + "/link.txt");
  // A link to a path that does not exist reaches nothing, so it is neither a file nor a directory
  // and is left out.
  std::filesystem::create_symlink(root_ + "/missing", root_ + "/dangling.txt");
  ASSERT_EQ(::mkfifo((root_ + "/fifo").c_str(), 0600), 0);
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string socket_path = root_ + "/sock";
  // The path and its terminating zero must fit in sun_path before the memcpy.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // Binding creates a socket entry in the directory that stays after close, so the listing sees a
  // socket.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(s);

  std::vector<Row> rows = RowsOf(ListHtml(root_));
  // Of the ten entries made, only the link to a file, Makefile, target.dat and UPPER.HTML remain.
  // They come in case-insensitive name order.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].shown, "link.txt");  // a link to a file is listed as that file
  EXPECT_EQ(rows[1].shown, "Makefile");
  // "Makefile" has no extension, so it gets the default file icon.
  EXPECT_EQ(rows[1].icon, "<img src=/icons/f.gif border = 0 >");
  EXPECT_EQ(rows[2].shown, "target.dat");
  EXPECT_EQ(rows[2].icon, "<img src=/icons/data.gif border = 0 >");
  // Descriptions come from a file of the installation, but are written as text all the same.
  EXPECT_EQ(rows[2].description, "&lt;b&gt;Data&lt;/b&gt; &amp; more");
  EXPECT_EQ(rows[3].shown, "UPPER.HTML");  // extensions match without regard to case
  EXPECT_EQ(rows[3].icon, "<img src=/icons/html.gif border = 0 >");
}

TEST_F(ListDirectoryTest, NamesAreEscapedInThePageAndEncodedInTheirLinks) {
  const std::vector<std::string> kNames = {"<img src=x onerror=alert(1)>.txt",
                                           "a&b.txt",
                                           "quote\"d'.txt",
                                           "with blanks .txt",
                                           "\xc3\xbcnicode-\xe2\x82\xac.txt",
                                           "100%.txt",
                                           "x=y onmouseover=z",
                                           "javascript:x()",
                                           "back\\slash",
                                           "tab\there"};
  for (const std::string& name : kNames) {
    File(name, 1);
  }
  std::string page = ListHtml(root_);
  // A name written as live markup would show here, and the page must contain no double quote
  // anywhere.
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_EQ(page.find("\""), std::string::npos);
  std::vector<Row> rows = RowsOf(page);
  ASSERT_EQ(rows.size(), kNames.size());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.link);
    std::string name = HtmlDecode(row.shown);
    EXPECT_NE(std::find(kNames.begin(), kNames.end(), name), kNames.end()) << name;
    EXPECT_EQ(UrlDecode(row.link), name);
    // Links may hold only unreserved characters, "/" and "%" escapes. The blank, quotes, "=", ":",
    // backslash, tab and non-ASCII bytes in these names must all be percent-encoded.
    EXPECT_EQ(row.link.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~/%"),
              std::string::npos);
    EXPECT_EQ(row.shown.find_first_of("<>\"'"), std::string::npos);
  }
}

TEST_F(ListDirectoryTest, DataForm) {
  std::tm local{};
  // tm_year counts from 1900, so 80 is 1980. tm_isdst -1 lets mktime decide on daylight saving, so
  // the local fields come back unchanged in the row.
  local.tm_year = 80;
  local.tm_mon = 0;
  local.tm_mday = 2;
  local.tm_hour = 2;
  local.tm_min = 3;
  local.tm_sec = 4;
  local.tm_isdst = -1;
  File("one.txt", 42, std::mktime(&local));
  File("dir/x", 1);
  File(
      "sep\x12"
      "ar\x13"
      "ted\\<x>",
      1);
  File(".hidden", 1);
  std::string page = List(root_, 0, kListingData);
  std::vector<std::vector<std::string>> rows;
  size_t pos = 0;
  for (size_t end; (end = page.find('\x13', pos)) != std::string::npos; pos = end + 1) {
    std::vector<std::string> fields;
    std::string row = page.substr(pos, end - pos);
    // The `<=` keeps a trailing empty field, so a row ending in a separator would show one field
    // too many and fail the check of four fields.
    for (size_t at = 0, next; at <= row.size(); at = next + 1) {
      next = row.find('\x12', at);
      next = next == std::string::npos ? row.size() : next;
      fields.push_back(row.substr(at, next - at));
    }
    rows.push_back(fields);
  }
  // Every byte of the page must belong to some row, ending in 0x13.
  EXPECT_EQ(pos, page.size()) << "text after the last row";
  ASSERT_EQ(rows.size(), 4u) << page;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 4u);
  }
  // Fields are date, size, kind and name. The first row is the parent, because the data form gets
  // root length 0.
  EXPECT_EQ(rows[0][2], "dir");  // the parent: the data form has no document root
  EXPECT_EQ(rows[0][3], "..");
  EXPECT_EQ(rows[1][3], "dir");
  EXPECT_EQ(rows[2][0], "Wed Jan 02 02:03:04 1980");
  // Sizes in this form are padded to nine characters: 42 gets seven blanks.
  EXPECT_EQ(rows[2][1], "       42");
  EXPECT_EQ(rows[2][2], "file");
  EXPECT_EQ(rows[2][3], "one.txt");
  // Separators, backslashes and markup in a name become numeric or named references.
  EXPECT_EQ(rows[3][3], "sep&#18;ar&#19;ted&#92;&lt;x&gt;");
}

TEST_F(ListDirectoryTest, BigDirectoryContinuesInParts) {
  constexpr int kFiles = 3000;
  // The zero-padded index makes name order equal creation order, and the 40-byte padding makes
  // rows long enough to fill several parts.
  std::string padding(40, 'p');
  for (int i = 0; i < kFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "file-%05d-", i);
    File(name + padding + ".txt", static_cast<size_t>(i % 7));
  }
  // Room 0 leaves the caller's buffer empty, and 100 fits barely a heading, so those cases put the
  // whole page in further parts.
  for (size_t room : {size_t{60000}, size_t{8192}, size_t{100}, size_t{0}}) {
    SCOPED_TRACE(room);
    std::string page = List(root_ + "/", static_cast<int>(root_.size()), kListingHtml, room);
    EXPECT_GT(part_count_, room == 60000 ? 9 : 10);
    EXPECT_EQ(page.substr(page.size() - 22), "</table></body></html>");
    std::vector<std::string> names = Shown(page);
    ASSERT_EQ(names.size(), static_cast<size_t>(kFiles));
    // Checks indices 0, 997, 1994 and 2991, so every part boundary has rows before and after it.
    for (int i = 0; i < kFiles; i += 997) {
      char name[64];
      std::snprintf(name, sizeof name, "file-%05d-", i);
      EXPECT_EQ(names[static_cast<size_t>(i)], name + padding + ".txt");
    }
  }
  // Descending by name walks the same records backwards.
  std::vector<std::string> names = Shown(ListHtml(root_, "3"));
  ASSERT_EQ(names.size(), static_cast<size_t>(kFiles));
  // Descending by name puts the highest index first.
  EXPECT_EQ(names.front().substr(0, 11), "file-02999-");
}

TEST_F(ListDirectoryTest, MissingOrUnlistableDirectory) {
  std::string file = File("plain.txt", 1);
  HttpRequest request{};
  // Preset to a value ListDirectory would never return for this call, to show that a failed call
  // leaves it as it was.
  request.part_count = 5;
  std::vector<char> output(100, '#');
  ListingParts parts;
  EXPECT_EQ(ListDirectory(request, root_ + "/missing/", output, 0, kListingHtml, parts), -1);
  // A regular file cannot be opened as a directory; this checks the data form too.
  EXPECT_EQ(ListDirectory(request, file, output, 0, kListingData, parts), -1);
  EXPECT_EQ(request.part_count, 5);  // untouched
  // Filled with "#" beforehand, so this proves that nothing was written on failure.
  EXPECT_EQ(std::string(output.begin(), output.end()), std::string(100, '#'));
}

// --- ListFilesByTime ---------------------------------------------------------------------------

std::vector<std::string> NamesOf(const std::vector<char>& output, int count) {
  std::vector<std::string> names;
  // Each name ends in a zero byte; the next one starts just past it.
  const char* at = output.data();
  for (int i = 0; i < count; ++i) {
    names.emplace_back(at);
    at += names.back().size() + 1;
  }
  return names;
}

TEST(ListFilesByTimeTest, MatchesInCreationOrder) {
  TempDir tmp;
  // Made in this order, with modification times that run the other way.
  const std::vector<std::string> kMade = {"web_d3.log", "web_d1.log", "web_d2.log"};
  int64_t second = 0;
  // Up to three tries to create all three files within one clock second. The 20 ms pauses still
  // give them distinct nanosecond times, which decide their order.
  for (int attempt = 0; attempt < 3; ++attempt) {
    for (size_t i = 0; i < kMade.size(); ++i) {
      std::filesystem::remove(tmp.path() + "/" + kMade[i]);
      tmp.Write(kMade[i], "x");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Directory dir;
    ASSERT_TRUE(dir.Open(tmp.path()).ok());
    DirectoryEntry entry;
    std::set<int64_t> seconds;
    while (dir.Next(entry)) {
      if (entry.kind == EntryKind::kFile) {
        seconds.insert(entry.created);
      }
    }
    if (seconds.size() == 1) {  // all made within one second: the ranges below rely on it
      second = *seconds.begin();
      break;
    }
  }
  ASSERT_NE(second, 0);
  bool has_birth_time = false;
  for (size_t i = 0; i < kMade.size(); ++i) {
    // The modification times run opposite to creation order: web_d3 gets 5000000, web_d1 4999999
    // and web_d2 4999998.
    SetModified(tmp.path() + "/" + kMade[i], static_cast<time_t>(5000000 - i));
  }
  {
    Directory dir;
    ASSERT_TRUE(dir.Open(tmp.path()).ok());
    DirectoryEntry entry;
    while (dir.Next(entry)) {
      // If `created` still equals the creation second after the modification times were rewritten,
      // the file system keeps a separate birth time.
      has_birth_time |= entry.kind == EntryKind::kFile && entry.created == second;
    }
  }
  std::vector<std::string> created_order = kMade;
  if (!has_birth_time) {  // then the modification time stands for it
    // Without birth times, `created` is the modification time, so the order is web_d2, web_d1,
    // web_d3.
    created_order.assign(kMade.rbegin(), kMade.rend());
    second = 4999998;
  }
  // A file that the "d" patterns must skip, a hidden file, and a directory whose name matches. All
  // three must stay out of the results.
  tmp.Write("web_w1.log", "x");
  tmp.Write(".web_d9.log", "x");
  std::filesystem::create_directory(tmp.path() + "/web_d8.log");

  struct Case {
    const char* pattern;
    int64_t from;
    int64_t to;
    int count;
  };
  std::vector<char> output(4096);
  const Case kCases[] = {
      {"web_d*.log", 0, 0, 3},
      {"*_d?.log", 0, 0, 3},
      {"web_d*.log", second, 0, 3},
      {"web_d*.log", second + 1, 0, 0},
      {"web_d*.log", second, second, 3},
      // Ends with the first file made after `to`.
      {"web_d*.log", 0, second - 1, 1},
      {"web_d*.LOG", 0, 0, -1},
      {"nothing*", 0, 0, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " " + std::to_string(c.from) + " " +
                 std::to_string(c.to));
    int count = ListFilesByTime(tmp.path(), c.pattern, output, static_cast<time_t>(c.from),
                                static_cast<time_t>(c.to));
    ASSERT_EQ(count, c.count);
    if (count > 0) {
      std::vector<std::string> expected(created_order.begin(), created_order.begin() + count);
      EXPECT_EQ(NamesOf(output, count), expected);
    }
  }
  EXPECT_EQ(NamesOf(output, ListFilesByTime(tmp.path(), "web_w*", output, 0, 0)),
            std::vector<std::string>{"web_w1.log"});
  // A name that does not fit is not written; the output never runs over.
  std::vector<char> small(12, '#');
  // Only 11 bytes are offered. The first name, ten characters plus its zero byte, fills them
  // exactly, so the second name is refused and the twelfth byte stays "#".
  EXPECT_EQ(ListFilesByTime(tmp.path(), "web_d*.log", std::span<char>(small).first(11), 0, 0), 1);
  EXPECT_EQ(small.back(), '#');
  EXPECT_EQ(ListFilesByTime(tmp.path() + "/missing", "*", output, 0, 0), -1);
}

}  // namespace
}  // namespace vellod
