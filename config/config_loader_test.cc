/*
 * Tests loading a server configuration text. Each test builds the text, loads it through the
 * ConfigFileTest fixture, then compares fields of the resulting ServerConfig and its virtual
 * hosts, and the messages the load wrote, with what is expected. Most texts start with "doc_root
 * @", which gives the fixture's directory as root, so message 1322 for a missing root stays out of
 * the results. A test that loads more than once clears capture_ before each later load, so
 * Messages() then holds only that load's messages.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/config_test_util.h"
#include "config/server_config.h"
#include "logging/log_format.h"

namespace vellod {
namespace {

using Strings = std::vector<std::string>;

// Adds nothing to ConfigFileTest; it only gives these tests their own suite name.
class LoaderTest : public ConfigFileTest {};

TEST_F(LoaderTest, NumericKeys) {
  struct Case {
    const char* line;
    // A pointer to an int member, so one table covers every numeric key; the loop reads the field
    // through it.
    int ServerConfig::*field;
    int expected;
    Strings messages;
  };
  using C = ServerConfig;
  // Empty lines show the defaults. Only the first word of a value counts, and comma or tab also
  // separate. Out-of-range values are changed: handlers 300 is capped at 256 with 1339, handlers
  // -1 becomes 5 with 1340, max_buffers 2 rises to 5 silently, and negative timeouts and factors
  // become 0. Suffixes multiply by 1024: 2m is 2 * 1048576 = 2097152. cache_size has a floor of
  // 100000, so 10K (10240) rises to it. Zero or non-numbers give 1326 with the key as written and
  // its value.
  const Case kCases[] = {
      {"", &C::max_buffers, 25, {}},
      {"", &C::cache_size, 1000000, {}},
      {"", &C::cache_timeout, 1000, {}},
      {"", &C::cache_factor, 25, {}},
      {"handlers 12", &C::handlers, 12, {}},
      {"HANDLERS 7", &C::handlers, 7, {}},
      {"handlers,9", &C::handlers, 9, {}},
      {"handlers\t8 9", &C::handlers, 8, {}},
      {"handlers 300", &C::handlers, 256, {"1339"}},
      {"handlers -1", &C::handlers, 5, {"1340"}},
      {"handlers", &C::handlers, 0, {}},
      {"handlers  ,", &C::handlers, 0, {}},
      {"cache_size 10K", &C::cache_size, 100000, {}},
      {"cache_size 2m", &C::cache_size, 2097152, {}},
      {"cache_size 0", &C::cache_size, 100000, {"1326 cache_size|0"}},
      {"Cache_Size x", &C::cache_size, 100000, {"1326 Cache_Size|x"}},
      {"limit_bandwidth 0", &C::limit_bandwidth, 0, {"1326 limit_bandwidth|0"}},
      {"limit_bandwidth 3k", &C::limit_bandwidth, 3072, {}},
      {"max_buffers 2", &C::max_buffers, 5, {}},
      {"max_buffers 40", &C::max_buffers, 40, {}},
      {"iotimeout -3", &C::iotimeout, 0, {}},
      {"iotimeout 30", &C::iotimeout, 30, {}},
      {"conn_timeout -1", &C::conn_timeout, 0, {}},
      {"conn_timeout 15", &C::conn_timeout, 15, {}},
      {"conn_per_client 8", &C::conn_per_client, 8, {}},
      {"conn_per_client 0", &C::conn_per_client, 0, {}},
      {"conn_per_client -2", &C::conn_per_client, 0, {}},
      {"max_buffers 2", &C::conn_per_client, kDefaultConnPerClient, {}},
      {"cache_timeout -1", &C::cache_timeout, 0, {}},
      {"session_timeout -5", &C::session_timeout, 0, {}},
      {"session_timeout 600", &C::session_timeout, 600, {}},
      {"cache_factor -1", &C::cache_factor, 0, {}},
      {"cache_factor 50", &C::cache_factor, 50, {}},
      {"log_buffer_size 8k", &C::log_buffer_size, 8192, {}},
      {"log_buffer_size 0", &C::log_buffer_size, -1, {"1326 log_buffer_size|0"}},
  };
  // Each case is a separate load with a cleared capture, so a case's messages never leak into the
  // next.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    capture_.Clear();
    auto config = Load(std::string("doc_root @\n") + c.line + "\n");
    // Dereferences the loaded record and applies the member pointer, e.g. &C::handlers reads
    // config->handlers.
    EXPECT_EQ((*config).*c.field, c.expected);
    EXPECT_EQ(Messages(), c.messages);
  }
}

TEST_F(LoaderTest, TextKeys) {
  struct Case {
    const char* lines;
    // A plain function pointer. The lambdas below use unary + to turn their captureless closures
    // into such pointers, so one table can hold them all.
    std::string (*get)(const ServerConfig&);
    std::string expected;
  };
  auto defaulttype = +[](const ServerConfig& c) { return std::string(TextOf(c.defaulttype)); };
  auto domain_lookup = +[](const ServerConfig& c) { return std::to_string(c.domain_lookup); };
  auto dir_index = +[](const ServerConfig& c) { return std::to_string(c.dir_index); };
  auto servername = +[](const ServerConfig& c) {
    return c.server_name ? "[" + c.server_name->servername + "]" : std::string("none");
  };
  auto default_file = +[](const ServerConfig& c) {
    std::string joined;
    for (const std::string& name : c.default_file) joined += name + "|";
    return joined;
  };
  const Case kCases[] = {
      {"defaulttype text/plain extra", defaulttype, "text/plain"},
      {"defaulttype 0123456789012345678901234567890123456789", defaulttype,
       "01234567890123456789012345678"},
      {"domain_lookup yes", domain_lookup, "1"},
      {"domain_lookup 1x", domain_lookup, "1"},
      {"domain_lookup no", domain_lookup, "0"},
      {"domain_lookup yes\ndomain_lookup no", domain_lookup, "1"},
      {"", dir_index, "0"},
      {"dir_index yes", dir_index, "1"},
      {"dir_index 10", dir_index, "1"},
      {"dir_index no", dir_index, "255"},
      {"dir_index off", dir_index, "255"},
      {"", servername, "none"},
      {"servername \"My Server\"", servername, "[My Server]"},
      {"servername    plain name", servername, "[plain name]"},
      {"servername \"open", servername, "[open]"},
      {"servername tail\"", servername, "[tail\"]"},
      {"servername \" spaced \"", servername, "[ spaced ]"},
      {"servername http://host/", servername, "[http:]"},
      {"servername a /* note */ b", servername, "[a  b]"},
      {"default_file index.html,  default.htm\tindex.htm", default_file,
       "index.html|default.htm|index.htm|"},
      {"default_file a.html b.html\ndefault_file c.html", default_file, "c.html|"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.lines);
    auto config = Load(std::string("doc_root @\n") + c.lines + "\n");
    EXPECT_EQ(c.get(*config), c.expected);
  }
  // Checked once after all cases, since capture_ is not cleared in this loop; no case may write
  // any message.
  EXPECT_EQ(Messages(), Strings());
}

TEST_F(LoaderTest, ListenKeysSetTheirTexts) {
  // httplisten keeps the whole rest of its line, comma list included, while smtplisten keeps only
  // its first word.
  auto config = Load(
      "doc_root @\nhttplisten 127.0.0.1:8080, 10.0.0.1:81\nsmtplisten 25 extra\n"
      "pop3listen 110\nnntplisten 119\nimap4listen 143\nftplisten 21\ndbs_listen 800\n");
  EXPECT_EQ(config->httplisten, "127.0.0.1:8080, 10.0.0.1:81");
  EXPECT_EQ(config->smtplisten, "25");
  EXPECT_EQ(config->pop3listen, "110");
  EXPECT_EQ(config->nntplisten, "119");
  EXPECT_EQ(config->imap4listen, "143");
  EXPECT_EQ(config->ftplisten, "21");
  EXPECT_EQ(config->dbs_listen, "800");
  EXPECT_EQ(Messages(), Strings());
}

TEST_F(LoaderTest, LongValuesAreBoundedAndReported) {
  // 600 characters exceeds the 512 a server name keeps; the list's second word is 520 characters
  // long.
  std::string long_name(600, 'n');
  std::string long_list = "a.html " + std::string(520, 'x');
  auto config = Load("doc_root @\ndefault_file keep.html\nservername " + long_name +
                     "\ndefault_file " + long_list + "\n");
  ASSERT_TRUE(config->server_name);
  EXPECT_EQ(config->server_name->servername, std::string(512, 'n'));
  EXPECT_EQ(config->default_file, Strings{"keep.html"});
  // The long name is cut to 512 and reported with 1324. The long default_file line is refused as a
  // whole, so keep.html stays, and its 1325 message quotes the first 64 characters followed by
  // "...".
  EXPECT_EQ(Messages(),
            (Strings{"1324 " + std::string(512, 'n'), "1325 " + long_list.substr(0, 64) + "..."}));
  // The reply prefix stays within its 200 bytes whatever the name's length.
  EXPECT_LE(config->reply_prefix.size(), 199u);
  // The stored length must match the prefix text it describes.
  EXPECT_EQ(config->reply_prefix_length, static_cast<int>(config->reply_prefix.size()));
}

TEST_F(LoaderTest, UnknownKeysAndValuelessWordKeys) {
  // An unknown key gives 1312 with the key; smtplisten and httplisten without a value write
  // nothing and leave their text empty.
  auto config = Load("doc_root @\nbogus 1\nsmtplisten\nhttplisten\n");
  EXPECT_EQ(Messages(), Strings{"1312 bogus"});
  EXPECT_EQ(config->smtplisten, "");
}

TEST_F(LoaderTest, UnreadableFileGivesDefaultsAndMessage1201) {
  std::string directory = dir_.path() + "/sub";
  std::filesystem::create_directory(directory);
  // A path that does not exist and a path naming a directory must both fail the same way.
  for (const std::string& path : {dir_.path() + "/missing.cfg", directory}) {
    SCOPED_TRACE(path);
    capture_.Clear();
    // Standard output is captured and discarded around the load.
    testing::internal::CaptureStdout();
    // The load still returns a record with defaults (empty root, max_buffers 25, empty reply
    // prefix) after writing the system error and then the unreadable-file message.
    auto config = LoadConfiguration(path);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(TextOf(config->doc_root), "");
    EXPECT_EQ(config->max_buffers, 25);
    EXPECT_EQ(config->reply_prefix, "");
    EXPECT_EQ(capture_.numbers(), (std::vector<int>{kMsgSystemError, kMsgConfigUnreadable}));
  }
}

TEST_F(LoaderTest, FileWithoutDocRootLoadsWithMessage1322) {
  // The other keys still apply; 1322 for the missing root comes only after the whole file is read.
  auto config = Load("handlers 4\n");
  EXPECT_EQ(config->handlers, 4);
  EXPECT_EQ(TextOf(config->doc_root), "");
  EXPECT_EQ(Messages(), Strings{"1322"});
}

TEST_F(LoaderTest, DocRootMustNameAnExistingDirectory) {
  std::filesystem::create_directories(dir_.path() + "/a/sub");
  std::filesystem::create_directories(dir_.path() + "/b/sub");
  dir_.Write("a/file", "x");
  // A missing path, a regular file and an empty value each give 1331, the last without an
  // argument. Leading spaces before @/a are skipped, and @/a becomes the root. A later valid @/b
  // is refused with 1330.
  auto config = Load(
      "doc_root @/absent\ndoc_root @/a/file\ndoc_root\ndoc_root   @/a\ndoc_root @/b\n"
      "virtualhost h\ndoc_root sub\n/virtualhost\n");
  EXPECT_EQ(TextOf(config->doc_root), dir_.path() + "/a");
  // The second root was refused for the record but is still the base of later relative paths.
  ASSERT_EQ(config->hosts.size(), 1u);
  EXPECT_EQ(TextOf(config->hosts[0]->doc_root), dir_.path() + "/b/sub");
  EXPECT_EQ(Messages(),
            (Strings{"1331 " + dir_.path() + "/absent", "1331 " + dir_.path() + "/a/file", "1331",
                     "1330 " + dir_.path() + "/b"}));
}

TEST_F(LoaderTest, RelativeDocRootResolvesWithoutChangingTheCurrentDirectory) {
  std::filesystem::path before = std::filesystem::current_path();
  // A relative "." is appended to the current directory as written, without normalising, so the
  // root ends in "/.".
  auto config = Load("doc_root .\nvirtualhost h\ndoc_root @\n/virtualhost\n");
  EXPECT_EQ(TextOf(config->doc_root), before.string() + "/.");
  // The directory is resolved without a chdir that would change the process's current directory.
  EXPECT_EQ(std::filesystem::current_path(), before);
}

TEST_F(LoaderTest, TypeconfigPathResolvesAgainstTheLastDocRoot) {
  std::filesystem::create_directory(dir_.path() + "/www");
  // The type file reader writes to standard output, so the output is captured to search it.
  testing::internal::CaptureStdout();
  auto config = Load("doc_root @/www\ntypeconfig   absent-mime.txt\n");
  std::string out = testing::internal::GetCapturedStdout();
  // The file does not exist, so the reader names the path it tried.
  EXPECT_NE(out.find("Cannot find " + dir_.path() + "/www/absent-mime.txt file"), std::string::npos)
      << out;
}

TEST_F(LoaderTest, DocRootLongerThanItsFieldIsRefused) {
  // Joined to the base, the relative name is longer than 99 characters; cut, it would name another
  // directory.
  std::string name(99 - dir_.path().size(), 'd');
  std::filesystem::create_directory(dir_.path() + "/" + name);
  std::filesystem::create_directory(dir_.path() + "/" + name.substr(1));
  auto config = Load("doc_root @\nvirtualhost a\ndoc_root " + name + "\n/virtualhost\n" +
                     "virtualhost b\ndoc_root " + name.substr(1) + "\n/virtualhost\n");
  // Hosts are held most recent first, so hosts[1] is a and hosts[0] is b.
  ASSERT_EQ(config->hosts.size(), 2u);
  EXPECT_EQ(TextOf(config->hosts[1]->doc_root), dir_.path());  // inherited after the refusal
  EXPECT_EQ(TextOf(config->hosts[0]->doc_root), dir_.path() + "/" + name.substr(1));
  // Host a gets 1331 for its refused root and then 1328, which names a host that closes without a
  // root of its own; b has one, so it gets no message.
  EXPECT_EQ(Messages(), (Strings{"1331 " + name, "1328 a"}));
}

TEST_F(LoaderTest, EnvironmentReferencesExpandOnce) {
  ::setenv("VELLOD_CFG_ROOT", dir_.path().c_str(), 1);
  ::setenv("VELLOD_CFG_A", "alpha", 1);
  ::unsetenv("VELLOD_CFG_NONE");
  // Only the first %NAME% reference in a line is expanded, and its result is not scanned again. An
  // unset variable gives 1101 and leaves its reference text, losing the trailing "%y". logformat
  // values are not expanded.
  auto config = Load(
      "doc_root %VELLOD_CFG_ROOT%\nservername %VELLOD_CFG_A%-%VELLOD_CFG_A%\n"
      "defaulttype x%VELLOD_CFG_NONE%y\nlogformat %VELLOD_CFG_A%\n");
  EXPECT_EQ(TextOf(config->doc_root), dir_.path());
  EXPECT_EQ(config->server_name->servername, "alpha-%VELLOD_CFG_A%");
  EXPECT_EQ(TextOf(config->defaulttype), "x%VELLOD_CFG_NONE");
  // The log format is found under its literal, unexpanded name.
  EXPECT_NE(FindLogFormat(config->logformats, "%VELLOD_CFG_A%"), nullptr);
  EXPECT_EQ(Messages(), Strings{"1101 VELLOD_CFG_NONE"});
  ::unsetenv("VELLOD_CFG_ROOT");
  ::unsetenv("VELLOD_CFG_A");
}

TEST_F(LoaderTest, CommentsAreRemovedBeforeLinesAreRead) {
  // A "#" after leading spaces and a "//" both remove the rest of their line; the last line
  // without a line feed is still read.
  auto config = Load("doc_root @\n# handlers 3\n  #handlers 4\nhandlers 5 // six\n#handlers 9");
  EXPECT_EQ(config->handlers, 5);
  EXPECT_EQ(Messages(), Strings());

  // A block comment that never ends: the rest of the file, comment text included, is read as lines.
  capture_.Clear();
  config = Load("doc_root @\n/* open\nhandlers 7\n");
  EXPECT_EQ(config->handlers, 7);
  EXPECT_EQ(Messages(), (Strings{"1321 " + path_, "1312 /*"}));
}

TEST_F(LoaderTest, EndStepsRunInOrder) {
  // No doc_root line here, so 1322 is expected as the last end step.
  auto config = Load(
      "allow 10.0.0.1\ndeny 10.0.0.1\ndir_ctrl c\ngroup ghosts\n/dir_ctrl\n"
      "max_buffers -4\ncache_size 99999\n");
  EXPECT_EQ(Messages(), (Strings{"1335", "1332 ghosts", "1322"}));
  EXPECT_EQ(config->dir_controls.size(), 1u);  // a control with a missing group stays
  // max_buffers -4 is raised to 5, and cache_size 99999 to its floor of 100000.
  EXPECT_EQ(config->max_buffers, 5);
  EXPECT_EQ(config->cache_size, 100000);
}

TEST_F(LoaderTest, ReplyPrefixUsesTheMainServerName) {
  // With no servername in the main record, the Server header takes host_name_.
  host_name_ = "machine.test";
  auto config = Load("doc_root @\nvirtualhost v\nservername own.example\n/virtualhost\n");
  EXPECT_NE(config->reply_prefix.find("\r\nServer: machine.test\r\n"), std::string::npos);
  // The prefix starts with the status line and Date header.
  EXPECT_EQ(config->reply_prefix.rfind("HTTP/1.1 200 OK\r\nDate: ", 0), 0u);
  ASSERT_EQ(config->hosts.size(), 1u);
  // A host gets the main record's prefix even when it sets its own servername, and that name gets
  // no address.
  EXPECT_EQ(config->hosts[0]->reply_prefix, config->reply_prefix);
  EXPECT_EQ(config->hosts[0]->server_name->servername, "own.example");
  EXPECT_EQ(TextOf(config->hosts[0]->server_name->server_address), "");

  config = Load("doc_root @\nservername main.example\nvirtualhost v\n/virtualhost\n");
  EXPECT_NE(config->reply_prefix.find("\r\nServer: main.example\r\n"), std::string::npos);
  // A host without its own servername shares the main record's server name object, not a copy.
  EXPECT_EQ(config->hosts[0]->server_name, config->server_name);  // shared, address included
}

// A main record that sets everything a host can take from it.
constexpr char kFullMain[] =
    "doc_root @\ndefault_file index.html\ndefaulttype text/plain\ndomain_lookup yes\n"
    "dir_index no\nlogformat common\naccess_log @/access.log\nerror_log @/error.log\n"
    "browser_log @/browser.log\nreferer_log @/referer.log\nalias /icons/ @/icons\n"
    "user_group admins\njoe secret\n/user_group\ndir_ctrl ctl\ngroup admins\n/dir_ctrl\n"
    "dir_access /private ctl\nredirect /old /new\nservername main.example\n"
    "allow 10.0.0.1\ndeny 10.0.0.2\n";

TEST_F(LoaderTest, VirtualHostTakesWhatItDoesNotSet) {
  // The module block comes after the host is closed, yet the host still gets the module tables.
  auto main = Load(std::string(kFullMain) + "virtualhost a.example\n/virtualhost\n" +
                   "module mod\nexec isapi.so\next xyz\n/module\n");
  ASSERT_EQ(main->hosts.size(), 1u);
  const VirtualHost& host = *main->hosts[0];
  EXPECT_EQ(host.name, "a.example");
  EXPECT_EQ(TextOf(host.doc_root), dir_.path());
  EXPECT_EQ(host.default_file, Strings{"index.html"});
  EXPECT_EQ(TextOf(host.defaulttype), "text/plain");
  EXPECT_EQ(host.domain_lookup, 1);
  EXPECT_EQ(host.dir_index, 255);
  // Lists and tables are shared with the main record, not copied.
  EXPECT_EQ(&host.logformats.front(), &main->logformats.front());
  EXPECT_EQ(host.alias_table, main->alias_table);
  EXPECT_EQ(&host.user_groups.front(), &main->user_groups.front());
  EXPECT_EQ(&host.dir_controls.front(), &main->dir_controls.front());
  EXPECT_EQ(&host.dir_access.front(), &main->dir_access.front());
  EXPECT_EQ(&host.redirect.front(), &main->redirect.front());
  EXPECT_EQ(&host.allow.front(), &main->allow.front());
  EXPECT_EQ(&host.deny.front(), &main->deny.front());
  EXPECT_EQ(host.server_name, main->server_name);
  EXPECT_EQ(host.access_log, main->access_log);
  EXPECT_EQ(host.error_log, main->error_log);
  EXPECT_EQ(host.browser_log, main->browser_log);
  EXPECT_EQ(host.referer_log, main->referer_log);
  ASSERT_NE(main->access_log, nullptr);
  // The module tables are the main record's, also when the modules come after the host.
  ASSERT_NE(main->module_table, nullptr);
  EXPECT_EQ(host.module_table, main->module_table);
  EXPECT_EQ(host.extension_table, main->extension_table);
  // 1328 names the host because it closes without its own doc_root.
  EXPECT_EQ(MessagesWithoutLogs(), Strings{"1328 a.example"});
}

TEST_F(LoaderTest, VirtualHostKeepsWhatItSetsItself) {
  std::filesystem::create_directory(dir_.path() + "/site");
  // Every value the host sets overrides the main record's; access_log and logformat give the host
  // its own.
  auto main = Load(std::string(kFullMain) +
                   "virtualhost b.example\ndoc_root @/site\ndefault_file home.html\n"
                   "defaulttype text/html\ndir_index yes\nalias /img/ @/img\n"
                   "redirect /x /y\nallow 10.9.9.9\nservername b.example\n"
                   "access_log @/b.log\nlogformat own\n/virtualhost\n");
  const VirtualHost& host = *main->hosts[0];
  EXPECT_EQ(TextOf(host.doc_root), dir_.path() + "/site");
  EXPECT_EQ(host.default_file, Strings{"home.html"});
  EXPECT_EQ(TextOf(host.defaulttype), "text/html");
  EXPECT_EQ(host.dir_index, 1);
  EXPECT_EQ(host.redirect.size(), 1u);
  EXPECT_EQ(host.redirect.front().pattern, "/x");
  EXPECT_EQ(host.allow.size(), 1u);
  EXPECT_EQ(host.server_name->servername, "b.example");
  EXPECT_NE(host.access_log, main->access_log);
  EXPECT_EQ(host.logformats.size(), 1u);
  // Its own aliases only: the main record's table does not see them and the host does not see
  // the main record's.
  ASSERT_NE(host.alias_table, nullptr);
  EXPECT_NE(host.alias_table->Find("/img/"), nullptr);
  EXPECT_EQ(host.alias_table->Find("/icons/"), nullptr);
  EXPECT_EQ(main->alias_table->Find("/img/"), nullptr);
  // Values it did not set still come from the main record.
  EXPECT_EQ(&host.deny.front(), &main->deny.front());
  EXPECT_EQ(host.error_log, main->error_log);
  EXPECT_EQ(MessagesWithoutLogs(), Strings());
}

TEST_F(LoaderTest, VirtualHostScopesAndBlockMessages) {
  auto main = Load(
      "doc_root @\nvirtualhost one\nhandlers 9\nhttplisten 8080\nlog_buffer_size 4k\n"
      "virtualhost nested\n/virtualhost\n/virtualhost\nvirtualhost Two\n/virtualhost\n"
      "virtualhost TWO\n/virtualhost");  // the last line has no line feed and no value
  EXPECT_EQ(main->handlers, 9);
  EXPECT_EQ(main->httplisten, "8080");
  EXPECT_EQ(main->log_buffer_size, 0);
  ASSERT_EQ(main->hosts.size(), 3u);
  EXPECT_EQ(main->hosts[0]->name, "TWO");  // the most recently read first
  EXPECT_EQ(main->hosts[1]->name, "Two");
  EXPECT_EQ(main->hosts[2]->name, "one");
  EXPECT_EQ(main->hosts[2]->log_buffer_size, 4096);
  EXPECT_EQ(TextOf(main->hosts[0]->doc_root), dir_.path());  // the closing line closed it
  // The lookup ignores case and finds the most recently read of the two hosts named two.
  EXPECT_EQ(&FindVirtualHost(*main, "two"), main->hosts[0].get());
  EXPECT_EQ(Messages(), (Strings{"1306", "1328 one", "1307", "1328 Two", "1323 TWO", "1328 TWO"}));
}

TEST_F(LoaderTest, BlockOpenAtTheEndTakesNothing) {
  // The block is never closed, so the handlers line below it still sets the main record.
  auto main = Load(std::string(kFullMain) + "virtualhost open\nhandlers 3\n");
  ASSERT_EQ(main->hosts.size(), 1u);
  const VirtualHost& host = *main->hosts[0];
  // An unclosed host takes nothing from the main record except the reply prefix, and gets no 1328.
  EXPECT_EQ(TextOf(host.doc_root), "");
  EXPECT_TRUE(host.logformats.empty());
  EXPECT_TRUE(host.allow.empty());
  EXPECT_EQ(host.server_name, nullptr);
  EXPECT_EQ(host.access_log, nullptr);
  EXPECT_EQ(host.reply_prefix, main->reply_prefix);
  EXPECT_EQ(main->handlers, 3);
  EXPECT_EQ(MessagesWithoutLogs(), Strings());
}

TEST_F(LoaderTest, HostControlsAreCheckedAgainstTheHostsGroups) {
  auto main = Load(
      "doc_root @\nuser_group admins\n/user_group\n"
      "virtualhost a\ndir_ctrl c1\ngroup admins\n/dir_ctrl\n/virtualhost\n"
      "virtualhost b\nuser_group staff\n/user_group\ndir_ctrl c2\ngroup admins\n/dir_ctrl\n"
      "/virtualhost\n"
      "dir_ctrl main_ctl\ngroup late\n/dir_ctrl\nuser_group late\n/user_group\n");
  EXPECT_EQ(Messages(), (Strings{"1328 a", "1328 b", "1332 admins"}));
  // hosts[1] is a, which holds the main record's one group.
  EXPECT_EQ(main->hosts[1]->user_groups.size(), 1u);  // host a took the main record's group
  EXPECT_EQ(main->hosts[0]->dir_controls.size(), 1u);
}

}  // namespace
}  // namespace vellod
