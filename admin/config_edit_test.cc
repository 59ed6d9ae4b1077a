/*
 * Checks the edit-list parser and the configuration editor against case tables. Most cases run on
 * one configuration written in the file's own CR LF form. Each expected text is that configuration
 * with one substring swapped by Replace(), so every case states only the change it makes.
 */
#include "admin/config_edit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vellod {
namespace {

TEST(ParseEditListTest, EntriesEndAtTheirMarkOrAtAPieceWithoutEquals) {
  struct Case {
    std::string list;
    std::vector<std::pair<std::string, std::string>> entries;
  };
  // In the "broken" case only "a=1" is kept, because "c=3" after the piece without "=" is never
  // read. "b=" keeps an empty value, and "/virtualhost=" is an ordinary entry whose key begins
  // with a slash.
  const Case kCases[] = {
      {"", {}},
      {"doc_root=/x", {{"doc_root", "/x"}}},
      {"doc_root=/x\x12", {{"doc_root", "/x"}}},
      {"a=1\x12" "b=2\x12" "c=3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
      {"a=1\x12" "broken\x12" "c=3", {{"a", "1"}}},  // a piece without "=" ends the list
      {"a=x=y\x12" "b=", {{"a", "x=y"}, {"b", ""}}},
      {"/virtualhost=\x12", {{"/virtualhost", ""}}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.list);
    std::vector<EditEntry> entries = ParseEditList(c.list);
    ASSERT_EQ(entries.size(), c.entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(entries[i].key, c.entries[i].first);
      EXPECT_EQ(entries[i].value, c.entries[i].second);
    }
  }
}

TEST(ParseEditListTest, LineBreaksInKeysOrValuesAreFound) {
  EXPECT_FALSE(HasLineBreak(ParseEditList("a=b c\x12" "d=e")));
  // This list is one entry whose value would put "doc_root /etc" on a line of its own; a line feed
  // in the key counts as well.
  EXPECT_TRUE(HasLineBreak(ParseEditList("a=b\ndoc_root /etc")));
  EXPECT_TRUE(HasLineBreak(ParseEditList("a=b\rc")));
  EXPECT_TRUE(HasLineBreak(ParseEditList("a\n=b")));
}

TEST(EditKeysTest, SectionAndBlockKeys) {
  struct Case {
    const char* key;
    bool section;
    bool block;
  };
  // Every block key is also a section key, but "alias" and the other non-block sections are not
  // blocks. "/virtualhost" and "servlet" without its star are neither, and "MODULE" and
  // "User_Group" show that case is ignored.
  const Case kCases[] = {
      {"module", true, true},        {"MODULE", true, true},      {"alias", true, false},
      {"*servlet", true, false},     {"virtualhost", true, true}, {"access_ctrl", true, false},
      {"dir_access", true, false},   {"dir_ctrl", true, true},    {"User_Group", true, true},
      {"logformat", true, false},    {"doc_root", false, false},  {"/virtualhost", false, false},
      {"servlet", false, false},     {"", false, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(IsSectionKey(c.key), c.section);
    EXPECT_EQ(IsBlockKey(c.key), c.block);
  }
}

// A configuration in the file's own form: CR LF line ends, comments, virtual host blocks.
const std::string kConfig =
    "# main settings\r\n"
    "doc_root /srv/www\r\n"
    "default_file index.html\r\n"
    "virtualhost www.a.test\r\n"
    "doc_root /srv/a\r\n"
    "/virtualhost\r\n"
    "# the b host\r\n"
    "virtualhost www.b.test\r\n"
    "doc_root /srv/b\r\n"
    "default_file b.html\r\n"
    "/virtualhost\r\n"
    "alias docs /srv/docs\r\n"
    "alias pics /srv/pics\r\n"
    "user_group editors\r\n"
    "alice secret\r\n"
    "/user_group\r\n";

// Parses `list` and applies it to a copy of `text`, which is kConfig unless another is given, and
// returns the edited copy.
std::string Edited(const std::string& list, bool insert, std::string text = kConfig) {
  std::vector<EditEntry> entries = ParseEditList(list);
  ApplyEdits(text, entries, insert);
  return text;
}

std::string Replace(const std::string& from, const std::string& to,
                    std::string text = kConfig) {
  // EXPECT_NE reports a `from` that does not occur in `text`.
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(ApplyEditsTest, InsertReplacesTheFirstEntryOutsideVirtualHosts) {
  struct Case {
    const char* name;
    std::string list;
    bool insert;
    std::string expected;
  };
  // The plain key's span starts at the "# main settings" comment, which the line reader takes with
  // the entry, so the comment is replaced too. A replacement line keeps the list's own spelling of
  // the key, as "DEFAULT_FILE" shows. New entries are appended after an extra "\r\n", which leaves
  // a blank line behind the old last line.
  const Case kCases[] = {
      {"plain key", "doc_root=/srv/new", true,
       Replace("# main settings\r\ndoc_root /srv/www\r\n", "doc_root /srv/new \r\n")},
      {"key written in capitals", "DEFAULT_FILE=home.html", true,
       Replace("default_file index.html\r\n", "DEFAULT_FILE home.html \r\n")},
      {"section key found by its name", "alias=pics /data/pics", true,
       Replace("alias pics /srv/pics\r\n", "alias pics /data/pics \r\n")},
      {"new key appended", "cache_factor=5", true, kConfig + "\r\ncache_factor 5 \r\n"},
      {"new section entry appended", "alias=music /srv/music", true,
       kConfig + "\r\nalias music /srv/music \r\n"},
      {"delete", "alias=docs", false, Replace("alias docs /srv/docs\r\n", "")},
      {"delete of a missing entry changes nothing", "alias=nothing", false, kConfig},
      {"delete of a missing key changes nothing", "limit_bandwidth=", false, kConfig},
      {"entries apply in order", "doc_root=/one\x12" "default_file=x.html", true,
       Replace("default_file index.html\r\n", "default_file x.html \r\n",
               Replace("# main settings\r\ndoc_root /srv/www\r\n", "doc_root /one \r\n"))},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Edited(c.list, c.insert), c.expected);
  }
}

TEST(ApplyEditsTest, ABlockEntryBringsTheWholeBlock) {
  // The block of www.b.test (with its comment line) makes way for the lines of the list.
  std::string expected = Replace(
      "# the b host\r\nvirtualhost www.b.test\r\ndoc_root /srv/b\r\ndefault_file b.html\r\n"
      "/virtualhost\r\n",
      "virtualhost www.b.test \r\ndoc_root /x \r\n/virtualhost  \r\n");
  EXPECT_EQ(Edited("virtualhost=www.b.test\x12" "doc_root=/x\x12" "/virtualhost=", true), expected);

  // A host that is not there gets the same three lines appended.
  EXPECT_EQ(Edited("virtualhost=www.c.test\x12" "doc_root=/c\x12" "/virtualhost=", true),
            kConfig + "\r\nvirtualhost www.c.test \r\ndoc_root /c \r\n/virtualhost  \r\n");
  // Deleting the user_group block also removes its member line "alice secret".
  EXPECT_EQ(Edited("user_group=editors", false),
            Replace("user_group editors\r\nalice secret\r\n/user_group\r\n", ""));
  // Deleting a host leaves the others.
  EXPECT_EQ(Edited("virtualhost=www.a.test", false),
            Replace("virtualhost www.a.test\r\ndoc_root /srv/a\r\n/virtualhost\r\n", ""));
}

TEST(ApplyEditsTest, ABlockThatNeverClosesRunsToTheEnd) {
  std::string text = "doc_root /x\r\nmodule tool\r\nexec /lib/tool.so\r\n";
  // With no "/module" line the block's span runs to the end of the text, so the "exec" line goes
  // with it and only "doc_root /x\r\n" stays.
  EXPECT_EQ(Edited("module=tool", false, text), "doc_root /x\r\n");
}

TEST(FindEditEntryTest, TheSpanStartsWhereTheLineReaderBegan) {
  EditSpan span;
  ASSERT_TRUE(FindEditEntry(kConfig, "alias", "pics", span));
  EXPECT_EQ(kConfig.substr(span.begin, span.end - span.begin), "alias pics /srv/pics\r\n");
  // Only the first word of the value names the entry, so "extra" is ignored, and the span includes
  // the comment line before the block.
  ASSERT_TRUE(FindEditEntry(kConfig, "virtualhost", "www.b.test extra", span));
  EXPECT_EQ(kConfig.substr(span.begin, span.end - span.begin),
            "# the b host\r\nvirtualhost www.b.test\r\ndoc_root /srv/b\r\ndefault_file b.html\r\n"
            "/virtualhost\r\n");
  EXPECT_FALSE(FindEditEntry(kConfig, "virtualhost", "www.none.test", span));
  // Lines of virtual host blocks are no entries of the main server.
  std::string hosts_only = "virtualhost a\r\nservername inner\r\n/virtualhost\r\n";
  // "servername" appears only inside a virtual host block, which a search for any key other than
  // "virtualhost" passes over.
  EXPECT_FALSE(FindEditEntry(hosts_only, "servername", "", span));
}

}  // namespace
}  // namespace vellod
