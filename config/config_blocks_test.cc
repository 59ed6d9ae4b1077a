/*
 * Tests the block readers and one-line settings through whole configuration texts. Each test loads
 * a text with the fixture's Load, then checks the resulting records and the logged messages,
 * written as the number followed by its arguments joined by '|'. An '@' in a value stands for the
 * fixture's temporary directory, as the alias targets show. Lists filled with PushFront read back
 * newest first, so every expected list is in reverse order of writing.
 */
#include "config/config_blocks.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "config/config_test_util.h"
#include "base/text.h"

namespace vellod {
namespace {

using Strings = std::vector<std::string>;
using Octets = std::array<int, 4>;

// Copies the first four address bytes into ints so that EXPECT_EQ compares and prints them as
// numbers.
std::vector<Octets> OctetsOf(const SharedList<AddressRule>& list) {
  std::vector<Octets> result;
  for (const AddressRule& rule : list) {
    result.push_back({rule.address[0], rule.address[1], rule.address[2], rule.address[3]});
  }
  return result;
}

Strings TextsOf(const SharedList<std::string>& list) { return Strings(list.begin(), list.end()); }

class BlocksTest : public ConfigFileTest {};

TEST_F(BlocksTest, AddressListsPutNewWordsFirst) {
  auto main = Load(
      "doc_root @\nallow 10.0.0.1 10.0.0.2\nallow 10.0.0.3\n"
      "deny 10.0.0.4 nohost.invalid 10.0.0.5\ndeny *\n"
      "dir_ctrl c\nallow 10.0.1.1 nohost.invalid 10.0.1.2\n/dir_ctrl\n");
  EXPECT_EQ(OctetsOf(main->allow),
            (std::vector<Octets>{{10, 0, 0, 3}, {10, 0, 0, 2}, {10, 0, 0, 1}}));
  EXPECT_EQ(OctetsOf(main->deny),
            (std::vector<Octets>{{255, 255, 255, 255}, {10, 0, 0, 5}, {10, 0, 0, 4}}));
  // Inside a control, a word that yields no address ends the line's list.
  EXPECT_EQ(OctetsOf(main->dir_controls.front().allow), (std::vector<Octets>{{10, 0, 1, 1}}));
  // One message per unresolvable word: the first comes from the top-level deny line, the second
  // from the control's allow line.
  EXPECT_EQ(Messages(), (Strings{"1317 nohost.invalid", "1317 nohost.invalid"}));
}

TEST_F(BlocksTest, DirControlTakesEveryKey) {
  ::setenv("VELLOD_CFG_HDR", "top.html", 1);
  // Keys and the closing "/Dir_Ctrl" match without regard to case, the block name keeps both its
  // words, and a comma separates the two allow addresses.
  auto main = Load(
      "doc_root @\nDIR_CTRL Private Area\n  Allow 10.0.0.1, 10.0.0.2\n  deny 10.0.0.9\n"
      "  header %VELLOD_CFG_HDR% ignored\n  footer bottom.html\n  module mod\n"
      "  group g1 g2\n  group %VELLOD_CFG_HDR% %VELLOD_CFG_HDR%\n  exclude post\n"
      "  exclude get, PUT bogus Delete\n  dir_index no\n  logging 0\n/Dir_Ctrl\n"
      "user_group g1\n/user_group\nuser_group g2\n/user_group\n"
      "user_group top.html\n/user_group\n");
  ASSERT_EQ(main->dir_controls.size(), 1u);
  const DirControl& control = main->dir_controls.front();
  EXPECT_EQ(TextOf(control.name), "Private Area");
  EXPECT_EQ(OctetsOf(control.allow), (std::vector<Octets>{{10, 0, 0, 2}, {10, 0, 0, 1}}));
  EXPECT_EQ(OctetsOf(control.deny), (std::vector<Octets>{{10, 0, 0, 9}}));
  // Only the first word of a line is expanded.
  EXPECT_EQ(control.header, "top.html");
  EXPECT_EQ(control.footer, "bottom.html");
  EXPECT_EQ(control.module, "mod");
  // The second group line expands only its first word, and both lines push their words at the
  // front, which gives this order.
  EXPECT_EQ(TextsOf(control.groups), (Strings{"%VELLOD_CFG_HDR%", "top.html", "g2", "g1"}));
  EXPECT_EQ(control.exclude, kMethodGet | kMethodPut | kMethodDelete);  // replaces "post"
  EXPECT_EQ(control.dir_index, 255);
  EXPECT_EQ(control.logging, 255);
  EXPECT_EQ(control.header_length, 0);
  // Only the unexpanded group word appears in a message; each of the other group words matches a
  // user_group block in the text.
  EXPECT_EQ(Messages(), Strings{"1332 %VELLOD_CFG_HDR%"});
  ::unsetenv("VELLOD_CFG_HDR");
}

TEST_F(BlocksTest, DirControlSwitchWords) {
  struct Case {
    const char* lines;
    int dir_index;
    int logging;
  };
  // "0x" counts as off because only its first character is checked, and "maybe" and "off" change
  // nothing. "logging yes" leaves logging at 0, and a later unmatched dir_index word keeps the
  // earlier 1.
  const Case kCases[] = {
      {"", 0, 0},
      {"dir_index no\nlogging no", 255, 255},
      {"dir_index 0\nlogging 0x", 255, 255},
      {"dir_index yes\nlogging yes", 1, 0},
      {"dir_index 1\nlogging 1", 1, 0},
      {"dir_index maybe\nlogging off", 0, 0},
      {"dir_index yes\ndir_index other", 1, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lines);
    auto main = Load(std::string("doc_root @\ndir_ctrl c\n") + c.lines + "\n/dir_ctrl\n");
    ASSERT_EQ(main->dir_controls.size(), 1u);
    EXPECT_EQ(main->dir_controls.front().dir_index, c.dir_index);
    EXPECT_EQ(main->dir_controls.front().logging, c.logging);
  }
  EXPECT_EQ(Messages(), Strings());
}

TEST_F(BlocksTest, RefusedControlLineDiscardsTheControl) {
  struct Case {
    const char* bad_line;
  };
  // Three ways to refuse a line: an unknown key, "allow ," whose value gives no first word, and a
  // group line with no words.
  const Case kCases[] = {{"hedaer top.html"}, {"allow ,"}, {"group"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bad_line);
    capture_.Clear();
    auto main = Load(std::string("doc_root @\ndir_ctrl broken\nallow 10.0.0.1\n") + c.bad_line +
                     "\nallow 10.0.0.9\nfooter f.html\n/dir_ctrl\n");
    EXPECT_TRUE(main->dir_controls.empty());
    // The lines after the refused one are read as the host's own settings.
    EXPECT_EQ(OctetsOf(main->allow), (std::vector<Octets>{{10, 0, 0, 9}}));
    // "footer" and "/dir_ctrl", read at top level, each give 1312. The first allow belonged to the
    // discarded control, so the host has only 10.0.0.9.
    EXPECT_EQ(Messages(), (Strings{"1303 broken", "1312 footer", "1312 /dir_ctrl"}));
  }
}

TEST_F(BlocksTest, DirControlNameAndRepeatedAddress) {
  std::string long_name(40, 'c');
  auto main =
      Load("doc_root @\ndir_ctrl " + long_name + "\ndeny 10.0.0.5\nallow 10.0.0.5\n/dir_ctrl\n");
  ASSERT_EQ(main->dir_controls.size(), 1u);  // kept: deny is consulted first
  // The 40-character name is cut to 29 characters.
  EXPECT_EQ(TextOf(main->dir_controls.front().name), long_name.substr(0, 29));
  // 1327 carries the block kind and the full name joined by '|'; 1329 carries the cut name.
  EXPECT_EQ(Messages(), (Strings{"1327 dir_ctrl|" + long_name, "1329 " + long_name.substr(0, 29)}));
}

TEST_F(BlocksTest, DirAccessNeedsAControlReadBefore) {
  // The first dir_access comes before its control and is refused. "private CTL" matches "Ctl"
  // without regard to case and gains a leading slash. A missing name logs 1304 with nothing after
  // it.
  auto main = Load(
      "doc_root @\ndir_access /early ctl\ndir_ctrl Ctl\n/dir_ctrl\n"
      "dir_access private CTL\ndir_access /x\ndir_access /y nope\ndir_access\n"
      "virtualhost h\ndir_access /z ctl\n/virtualhost\n");
  ASSERT_EQ(main->dir_access.size(), 1u);
  EXPECT_EQ(main->dir_access.front().path, "/private");
  EXPECT_EQ(main->dir_access.front().control, &main->dir_controls.front());
  // A host sees only its own controls while its block is read.
  EXPECT_EQ(&main->hosts[0]->dir_access.front(), &main->dir_access.front());
  EXPECT_EQ(Messages(), (Strings{"1304 ctl", "1304", "1304 nope", "1304", "1304 ctl", "1328 h"}));
}

TEST_F(BlocksTest, UserGroupMembers) {
  std::string long_name(35, 'g');
  // Member lines keep their whole value, a line with no value gets an empty password, and a
  // configuration key such as allow is taken as a user.
  auto main = Load(
      "doc_root @\nuser_group staff\nalice pw1\nbob\ncarol two words\n"
      "allow $6$salt$hash\n/USER_GROUP\nuser_group\n/user_group\n"
      "user_group " +
      long_name + "\n/user_group\n");
  ASSERT_EQ(main->user_groups.size(), 3u);
  auto group = main->user_groups.begin();
  EXPECT_EQ(TextOf(group->name), long_name.substr(0, 29));
  ++group;
  EXPECT_EQ(TextOf(group->name), "");
  ++group;
  EXPECT_EQ(TextOf(group->name), "staff");
  std::vector<std::pair<std::string, std::string>> members;
  for (const GroupMember& member : group->members) {
    members.emplace_back(member.user, member.password);
  }
  EXPECT_EQ(members,
            (std::vector<std::pair<std::string, std::string>>{
                {"allow", "$6$salt$hash"}, {"carol", "two words"}, {"bob", ""}, {"alice", "pw1"}}));
  EXPECT_EQ(Messages(), (Strings{"1327 user_group|", "1327 user_group|" + long_name}));
}

TEST_F(BlocksTest, RedirectsAndAliases) {
  // Redirect lines with fewer than two words log 1305. "/ICONS/" repeats "/icons/" without regard
  // to case, so the first target stays and nothing is logged. script_alias fills the same table.
  auto main = Load(
      "doc_root @\nredirect /a /b\nredirect /c http:\nredirect /only\nredirect\n"
      "alias /icons/ @/icons\nalias /ICONS/ other\nscript_alias /cgi/ @/cgi\nalias /only\n");
  std::vector<std::pair<std::string, std::string>> redirects;
  for (const Redirect& r : main->redirect) {
    redirects.emplace_back(r.pattern, r.target);
  }
  EXPECT_EQ(redirects,
            (std::vector<std::pair<std::string, std::string>>{{"/c", "http:"}, {"/a", "/b"}}));
  ASSERT_NE(main->alias_table, nullptr);
  EXPECT_EQ(main->alias_table->size(), 2);
  ASSERT_NE(main->alias_table->Find("/Icons/"), nullptr);
  EXPECT_EQ(main->alias_table->Find("/Icons/")->target, dir_.path() + "/icons");  // first stays
  EXPECT_EQ(main->alias_table->Find("/cgi/")->target, dir_.path() + "/cgi");
  EXPECT_EQ(Messages(), (Strings{"1305", "1305", "1311"}));
}

TEST_F(BlocksTest, ModuleBlockFillsTheServerTables) {
  ::setenv("VELLOD_CFG_LIB", "/opt/isapi", 1);
  // The second alias line replaces the first, so m1 never becomes a name, and the other module's
  // alias "mod" cannot take Mod's name. "trace x" leaves 7, and initpara and logging are accepted
  // silently.
  auto main = Load(
      "doc_root @\nmodule Mod\nalias m1 m2\nALIAS a1, a2\next php\n"
      "exec %VELLOD_CFG_LIB%/x.so\ndirpath /srv/mod\ninitpara any thing\ntrace 7\n"
      "trace x\nlogging yes\ngroup g1 g2\n/module\nmodule other\nexec plain.so\nalias mod\n"
      "/module\n");
  ASSERT_NE(main->module_table, nullptr);
  ModuleEntry* mod = main->module_table->Find("MOD");
  ASSERT_NE(mod, nullptr);
  EXPECT_EQ(TextOf(mod->name), "Mod");
  EXPECT_EQ(mod->alias, "a1, a2");  // a later alias line replaces the earlier
  EXPECT_EQ(main->module_table->Find("a2"), mod);
  EXPECT_EQ(main->module_table->Find("m1"), nullptr);
  EXPECT_EQ(main->module_table->Find("mod"), mod);  // another module's alias cannot take a name
  ASSERT_NE(main->extension_table, nullptr);
  // Table lookups ignore case: "PHP" finds the extension php, just as "MOD" found Mod.
  EXPECT_EQ(main->extension_table->Find("PHP"), mod);
  EXPECT_EQ(mod->exec, "/opt/isapi/x.so");
  EXPECT_EQ(mod->kind, 'i');
  EXPECT_EQ(mod->dirpath, "/srv/mod");
  EXPECT_EQ(mod->trace_level, 7);
  EXPECT_EQ(TextsOf(mod->groups), (Strings{"g2", "g1"}));
  EXPECT_EQ(mod->library, nullptr);
  EXPECT_EQ(main->module_table->Find("other")->kind, 0);
  EXPECT_EQ(main->modules.size(), 2u);
  EXPECT_EQ(Messages(), Strings());
  ::unsetenv("VELLOD_CFG_LIB");
}

TEST_F(BlocksTest, ModuleKindComesFromTheExecWords) {
  struct Case {
    const char* exec;
    char kind;
  };
  // "cgi_bin/isapi.so" gives 'i' because isapi is checked before cgi_bin; the last case's text
  // holds two exec lines.
  const Case kCases[] = {
      {"lib/isapi_x.so", 'i'},
      {"/srv/cgi_bin/run", 'c'},
      {"servext.so", 's'},
      {"wdbs", 'd'},
      {"cgi_bin/isapi.so", 'i'},
      {"plain.so", 0},
      {"isapi.so\nexec plain.so", 'i'},  // a later exec without a kind word keeps the kind
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.exec);
    auto main = Load(std::string("doc_root @\nmodule m\nexec ") + c.exec + "\n/module\n");
    ASSERT_NE(main->module_table, nullptr);
    EXPECT_EQ(main->module_table->Find("m")->kind, c.kind);
    EXPECT_EQ(main->extension_table, nullptr);  // no module has an extension
  }
  EXPECT_EQ(Messages(), Strings());
}

TEST_F(BlocksTest, ModuleRefusals) {
  std::string long_name(31, 'm');
  // FIRST repeats first without regard to case and is dropped with 1338. Its ext line still
  // created the extension table, which does not hold "two".
  auto main = Load(
      "doc_root @\nmodule first\nexec one.so\n/module\nmodule FIRST\nexec two.so\next two\n"
      "/module\nmodule broken\nexec x.so\nbogus 1\nexec y.so\n/module\nmodule empty\next\n"
      "/module\nmodule " +
      long_name +
      "\n/module\n"
      "virtualhost h\nmodule inhost\n/module\n/virtualhost\nmodule unclosed\nexec u.so");
  EXPECT_EQ(main->module_table->Find("first")->exec, "one.so");
  EXPECT_EQ(main->module_table->Find("broken"), nullptr);
  EXPECT_EQ(main->module_table->Find("empty"), nullptr);
  EXPECT_NE(main->module_table->Find(long_name.substr(0, 29)), nullptr);
  EXPECT_NE(main->module_table->Find("inhost"), nullptr);  // server-wide, also from a host
  EXPECT_EQ(main->module_table->Find("unclosed")->exec, "u.so");
  EXPECT_EQ(main->extension_table->Find("two"), nullptr);  // the refused module's extension
  // The host shares the server-wide module table instead of having its own.
  EXPECT_EQ(main->hosts[0]->module_table, main->module_table);
  // After "bogus 1", the rest of broken's block, "exec y.so" and "/module", is read at top level
  // and logged with 1312.
  EXPECT_EQ(Messages(),
            (Strings{"1338 FIRST", "1336 broken|bogus", "1312 exec", "1312 /module",
                     "1336 empty|ext", "1312 /module", "1327 module|" + long_name, "1328 h"}));
}

TEST_F(BlocksTest, BlocksRunningToTheEndOfTheFileAreKept) {
  struct Case {
    const char* block;
    size_t controls;
    size_t groups;
    bool module;
  };
  // Each block runs to the end of the text without its closing key, with or without a final
  // newline, and is still stored.
  const Case kCases[] = {
      {"dir_ctrl c\nheader h.html", 1, 0, false},
      {"user_group g\njoe pw", 0, 1, false},
      {"module m\nexec m.so\n", 0, 0, true},
      {"dir_ctrl c", 1, 0, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.block);
    auto main = Load(std::string("doc_root @\n") + c.block);
    EXPECT_EQ(main->dir_controls.size(), c.controls);
    EXPECT_EQ(main->user_groups.size(), c.groups);
    EXPECT_EQ(main->module_table != nullptr && main->module_table->Find("m") != nullptr, c.module);
  }
  EXPECT_EQ(Messages(), Strings());
}

TEST_F(BlocksTest, VeryLongLinesAreBounded) {
  // Each 3 MiB line is far longer than kMaxConfigValue, so every long value is cut; the checks pin
  // the cut lengths.
  std::string huge(3 << 20, 'x');
  auto main = Load("doc_root @\nservername " + huge + "\n" + huge + " 1\nredirect /a " + huge +
                   "\ndir_ctrl c\nheader " + huge + "\n/dir_ctrl\n");
  ASSERT_NE(main->server_name, nullptr);
  EXPECT_EQ(main->server_name->servername.size(), 512u);
  // The value "/a <huge>" is cut to kMaxConfigValue characters, and "/a " takes 3 of them, which
  // leaves the target kMaxConfigValue - 3.
  EXPECT_EQ(main->redirect.front().target.size(), kMaxConfigValue - 3);
  EXPECT_EQ(main->dir_controls.front().header.size(), kMaxConfigValue);
  // The huge key line gives an unknown-key message but no long-value one, so a long key is not
  // reported as a long value.
  EXPECT_EQ(capture_.numbers(), (std::vector<int>{kMsgValueLong, kMsgServerNameCut, kMsgUnknownKey,
                                                  kMsgValueLong, kMsgValueLong}));
}

// Lines made of the configuration's own keys and random values: whatever the mix, loading ends
// with a usable record and touches no memory it does not own (the sanitizer build checks that).
TEST_F(BlocksTest, GarbageLoadsWithoutHarm) {
  static const char* const kWords[] = {"virtualhost", "/virtualhost",
                                       "dir_ctrl",    "/dir_ctrl",
                                       "user_group",  "/user_group",
                                       "module",      "/module",
                                       "allow",       "deny",
                                       "alias",       "dir_access",
                                       "redirect",    "doc_root",
                                       "servername",  "default_file",
                                       "handlers",    "cache_size",
                                       "exec",        "ext",
                                       "group",       "header",
                                       "exclude",     "trace",
                                       "%",           "\"",
                                       "*",           "/*",
                                       "*/",          "//",
                                       "#",           ",",
                                       "10.0.0.1",    "@"};
  // A fixed seed makes every run build the same twenty texts.
  std::mt19937 random(20240611);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    std::string text;
    for (int i = 0; i < 400; ++i) {
      // One pick in three is a random byte; the others add a configuration word followed by a
      // space or a newline.
      int pick = static_cast<int>(random() % 3);
      if (pick == 0) {
        text += static_cast<char>(random() % 256);  // may be a zero byte: the text ends there
      } else {
        text += kWords[random() % std::size(kWords)];
        text += pick == 1 ? " " : "\n";
      }
    }
    testing::internal::CaptureStdout();
    auto main = Load(text);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(main, nullptr);
    // Whatever the text, the record must keep at least these buffer and cache values and a
    // doc_root no longer than kMaxDocRoot.
    EXPECT_GE(main->max_buffers, 5);
    EXPECT_GE(main->cache_size, 100000);
    EXPECT_LE(TextOf(main->doc_root).size(), kMaxDocRoot);
  }
}

}  // namespace
}  // namespace vellod
