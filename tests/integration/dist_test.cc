// Ties the default installation tree (dist/) to what the server expects of it: the error reply
// records, the listing icons named by the MIME table, the greeting templates, the session
// generation file and the administration listener's configuration.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/config_reader.h"
#include "config/mime_table.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_installation.h"

namespace vellod {
namespace {

std::string DistPath(const std::string& name) { return SourceDir() + "/dist" + name; }

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string PreparedText(const std::string& path) {
  std::string text;
  EXPECT_EQ(ReadConfigText(path, text), 0) << path;
  return text;
}

// --- httperr.txt ---------------------------------------------------------------------------------

struct ErrorRecord {
  std::string header;             // the status line text, escapes expanded
  std::vector<std::string> body;  // prefix, suffix, and anything after them
};

// The table's escapes: backslash n, r, t; a backslash before any other character is dropped.
std::string ExpandEscapes(std::string_view line) {
  std::string out;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '\\' || i + 1 == line.size()) {
      out.push_back(line[i]);
      continue;
    }
    char next = line[++i];
    out.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next);
  }
  return out;
}

// Reads the records with the table's line rules: "#" lines and lines of two characters or fewer
// are skipped, line ends removed. A code listed twice is returned in `repeated`.
std::map<int, ErrorRecord> ReadErrorRecords(const std::string& path, std::vector<int>& repeated) {
  std::map<int, ErrorRecord> records;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  ErrorRecord* current = nullptr;
  bool have_header = false;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
      line.pop_back();
    }
    if (line.size() <= 2 || line[0] == '#') {
      continue;
    }
    line = ExpandEscapes(line);
    if (line[0] == '*') {
      int code = std::atoi(line.c_str() + 1);
      if (records.count(code) != 0) {
        repeated.push_back(code);
      }
      current = &records[code];
      *current = ErrorRecord{};
      have_header = false;
    } else if (current != nullptr && !have_header) {
      current->header = line;
      have_header = true;
    } else if (current != nullptr) {
      current->body.push_back(line);
    }
  }
  return records;
}

bool IsTokenChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// The status line "HTTP/1.1 <code> <reason>" and any further "Name: value" lines, each ending
// with CR LF.
void ExpectWellFormedHeader(int code, const std::string& header) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos) << "a header line without CR LF: " << header.substr(pos);
    lines.push_back(header.substr(pos, end - pos));
    pos = end + 2;
  }
  ASSERT_FALSE(lines.empty());
  std::string start = "HTTP/1.1 " + std::to_string(code) + " ";
  EXPECT_EQ(lines[0].rfind(start, 0), 0u) << lines[0];
  EXPECT_GT(lines[0].size(), start.size()) << "no reason phrase";
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string& field = lines[i];
    size_t colon = field.find(": ");
    ASSERT_NE(colon, std::string::npos) << field;
    EXPECT_GT(colon, 0u) << field;
    for (size_t k = 0; k < colon; ++k) {
      EXPECT_TRUE(IsTokenChar(field[k])) << field;
    }
  }
  EXPECT_EQ(header.find('\n'), header.find("\r\n") + 1) << "a bare line feed in the header";
}

TEST(DistTest, ErrorRepliesHaveEveryStatusTheServerSends) {
  enum class Body {
    kNone,          // no prefix or suffix: the message, when there is one, is the whole body
    kAroundMessage  // a page whose prefix and suffix enclose the message
  };
  struct Case {
    int code;
    Body body;
  };
  // 200 carries confirmation pages and module output that are complete bodies themselves, and a
  // 304 never has a body.
  const Case kCases[] = {
      {200, Body::kNone},          {201, Body::kNone},          {302, Body::kAroundMessage},
      {304, Body::kNone},          {400, Body::kAroundMessage}, {401, Body::kAroundMessage},
      {403, Body::kAroundMessage}, {404, Body::kAroundMessage}, {405, Body::kAroundMessage},
      {409, Body::kAroundMessage}, {411, Body::kAroundMessage}, {412, Body::kAroundMessage},
      {413, Body::kAroundMessage}, {414, Body::kAroundMessage}, {416, Body::kAroundMessage},
      {431, Body::kAroundMessage}, {500, Body::kAroundMessage}, {501, Body::kAroundMessage},
      {505, Body::kAroundMessage},
  };
  std::vector<int> repeated;
  std::map<int, ErrorRecord> records = ReadErrorRecords(DistPath("/config/httperr.txt"), repeated);
  EXPECT_TRUE(repeated.empty()) << ::testing::PrintToString(repeated);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.code);
    auto found = records.find(c.code);
    ASSERT_NE(found, records.end()) << "no record for " << c.code;
    const ErrorRecord& record = found->second;
    ExpectWellFormedHeader(c.code, record.header);
    if (c.body == Body::kNone) {
      EXPECT_TRUE(record.body.empty());
      continue;
    }
    ASSERT_EQ(record.body.size(), 2u) << "a prefix and a suffix";
    const std::string& prefix = record.body[0];
    const std::string& suffix = record.body[1];
    EXPECT_NE(prefix.find("<html"), std::string::npos) << prefix;
    EXPECT_EQ(prefix.find("</html>"), std::string::npos) << prefix;
    EXPECT_NE(suffix.find("</html>"), std::string::npos) << suffix;
    EXPECT_NE(prefix.find("<title>" + std::to_string(c.code)), std::string::npos) << prefix;
  }
  // A browser only asks for credentials when a 401 carries a challenge.
  EXPECT_NE(records[401].header.find("\r\nWWW-Authenticate: Basic "), std::string::npos);
}

// --- mime.txt and the listing icons ------------------------------------------------------------

void ExpectGif(const std::string& name) {
  SCOPED_TRACE(name);
  std::string gif = ReadBytes(DistPath("/htdocs/icons/" + name));
  ASSERT_GE(gif.size(), 14u) << "missing or too short";
  std::string_view magic(gif.data(), 6);
  EXPECT_TRUE(magic == "GIF89a" || magic == "GIF87a") << magic;
  auto u16 = [&](size_t at) {
    return static_cast<unsigned char>(gif[at]) | static_cast<unsigned char>(gif[at + 1]) << 8;
  };
  EXPECT_GT(u16(6), 0);
  EXPECT_LE(u16(6), 64);
  EXPECT_GT(u16(8), 0);
  EXPECT_LE(u16(8), 64);
  EXPECT_EQ(gif.back(), '\x3b') << "no GIF trailer";
}

TEST(DistTest, EveryMimeEntryHasATypeAndAnIconThatExists) {
  MessageCapture capture;
  ASSERT_EQ(LoadMimeTable(DistPath("/config/mime.txt")), 0);
  std::string text = PreparedText(DistPath("/config/mime.txt"));
  // The listing's own icons besides those the table names.
  std::set<std::string> icons = {"dir.gif", "f.gif", "back.gif", "blank.gif"};
  int entries = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    std::string_view line = std::string_view(text).substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    std::string_view extension = NextWord(line);
    if (extension.empty()) {
      continue;
    }
    ++entries;
    SCOPED_TRACE(std::string(extension));
    const MimeEntry* entry = FindMimeEntry(extension);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->type.find('/'), std::string_view::npos) << entry->type;
    EXPECT_FALSE(entry->icon.empty()) << "no listing icon";
    EXPECT_FALSE(entry->description.empty()) << "no listing description";
    icons.insert(std::string(entry->icon));
  }
  EXPECT_GT(entries, 0);
  for (const std::string& icon : icons) {
    ExpectGif(icon);
  }
  EXPECT_TRUE(capture.entries().empty());
}

// --- greeting templates --------------------------------------------------------------------------

TEST(DistTest, GreetingTemplatesHoldTwoPlaces) {
  struct Case {
    const char* file;
    const char* reply_code;  // how the greeting starts
    bool has_tail;           // smtp: the text after the second place follows the date
  };
  const Case kCases[] = {
      {"smtp.hdr", "220 ", true}, {"pop3.hdr", "+OK ", false}, {"imap4.hdr", "* OK ", false},
      {"ftp.hdr", "220 ", false}, {"nntp.hdr", "20", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.file);
    MessageCapture capture;
    std::string text = PreparedText(DistPath(std::string("/config/") + c.file));
    EXPECT_TRUE(capture.entries().empty());
    size_t first = text.find("%s");
    ASSERT_NE(first, std::string::npos);
    size_t second = text.find("%s", first + 2);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(text.find('%', second + 2), std::string::npos) << "a third percent sign";
    EXPECT_EQ(text.find('%', first + 1), second) << "a percent sign between the places";
    EXPECT_EQ(text.find('%'), first) << "a percent sign before the first place";
    std::string head = text.substr(0, second);
    EXPECT_EQ(head.rfind(c.reply_code, 0), 0u) << head;
    EXPECT_EQ(head.find_first_of("\r\n"), std::string::npos) << "the greeting is one line";
    if (c.has_tail) {
      // The tail goes out as it stands, so it carries the line end itself.
      std::string tail = text.substr(second + 2);
      ASSERT_GE(tail.size(), 3u);
      EXPECT_EQ(tail.substr(tail.size() - 2), "\r\n");
      EXPECT_EQ(tail.find_first_of("\r\n"), tail.size() - 2) << "one line";
    }
  }
}

// --- session generation file and the administration listener ------------------------------------

TEST(DistTest, SessionGenerationFileStartsAtZero) {
  // A 32-bit little-endian counter; the first start of the server makes it 1.
  EXPECT_EQ(ReadBytes(DistPath("/qorsess.dat")), std::string(4, '\0'));
}

std::multimap<std::string, std::string> ConfigLines(const std::string& path) {
  std::multimap<std::string, std::string> lines;
  std::string text = PreparedText(path);
  ConfigCursor cursor(text);
  ConfigLine line;
  while (cursor.Next(line)) {
    std::string key(line.key);
    for (char& ch : key) {
      ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    lines.emplace(key, std::string(line.value));
  }
  return lines;
}

TEST(DistTest, AdministrationListensOnLoopbackWithoutABuiltInUser) {
  auto admin = ConfigLines(DistPath("/config/admin.cfg"));
  auto main = ConfigLines(DistPath("/config/qorhttp.cfg"));
  ASSERT_EQ(admin.count("httplisten"), 1u);
  ASSERT_EQ(main.count("httplisten"), 1u);
  std::string listen = admin.find("httplisten")->second;
  EXPECT_EQ(listen.rfind("127.0.0.1:", 0), 0u) << listen;
  std::string main_listen = main.find("httplisten")->second;
  std::string port = listen.substr(listen.find(':') + 1);
  EXPECT_NE(port, main_listen.substr(main_listen.find(':') + 1)) << "shares the HTTP port";
  // No user group ships: administration stays refused until the operator adds one.
  EXPECT_EQ(admin.count("user_group"), 0u);
  EXPECT_EQ(main.count("user_group"), 0u);
  bool has_command_module = false;
  for (auto [it, end] = admin.equal_range("module"); it != end; ++it) {
    has_command_module |= it->second == "qorcfg";
  }
  EXPECT_TRUE(has_command_module) << "no module block for the qorcfg commands";
}

TEST(DistTest, BuildCopyHoldsTheWritableDirectories) {
  // Empty directories of dist/ reach the copy only through their hidden placeholder files.
  TestInstallation install;
  namespace fs = std::filesystem;
  for (const char* dir : {"/admin", "/logs", "/htdocs/icons", "/adminsite"}) {
    SCOPED_TRACE(dir);
    EXPECT_TRUE(fs::is_directory(install.Path(dir)));
  }
  EXPECT_TRUE(fs::is_regular_file(install.Path("/adminsite/index.html")));
  EXPECT_TRUE(fs::is_regular_file(install.Path("/htdocs/index.html")));
  EXPECT_EQ(fs::file_size(install.Path("/qorsess.dat")), 4u);
}

}  // namespace
}  // namespace vellod
