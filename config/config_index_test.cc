// The indexes that requests look hosts, directory access entries, redirect rules and user groups up
// by, each compared with the plain walk of its list on a generated configuration with many
// entries: the same answer, in the same order, for every text asked.

#include "config/server_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "config/config_test_util.h"
#include "config/dir_access_index.h"
#include "config/redirect_index.h"
#include "config/user_group_index.h"

namespace vellod {
namespace {

// Segments that share prefixes and differ only in case, so that generated paths often begin one
// another and repeat.
constexpr const char* kSegments[] = {"a", "A", "ab", "aB", "doc", "Doc", "docs", "documents", "x"};

std::string Segments(std::mt19937& random, int most) {
  std::string text;
  const int count = std::uniform_int_distribution<int>(0, most)(random);
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      text += '/';
    }
    text += kSegments[random() % std::size(kSegments)];
  }
  return text;
}

// A path as "dir_access" keeps it ("/" first), with a closing "/" half of the time.
std::string RandomPath(std::mt19937& random) {
  std::string path = "/" + Segments(random, 4);
  if (random() % 2 == 0 && path.size() > 1) {
    path += '/';
  }
  return path;
}

std::string Upper(std::string text) {
  for (char& c : text) {
    c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
  }
  return text;
}

// Every entry with a control whose path begins the directory, in list order.
std::vector<const DirAccess*> WalkEntries(const SharedList<DirAccess>& entries,
                                          std::string_view directory) {
  std::vector<const DirAccess*> matches;
  for (const DirAccess& entry : entries) {
    if (entry.control != nullptr && StartsWithNoCase(directory, entry.path)) {
      matches.push_back(&entry);
    }
  }
  return matches;
}

TEST(DirAccessIndexTest, GivesTheEntriesAWalkMatchesInListOrder) {
  std::mt19937 random(18);
  DirControl controls[4];
  SharedList<DirAccess> entries;
  std::vector<std::string> directories = {"/", "", "/documents/", "/DOC/", "/docs"};
  for (int i = 0; i < 1000; ++i) {
    DirAccess& entry = entries.PushFront();
    entry.path = RandomPath(random);
    // Now and then an entry without a control, which no walk takes.
    entry.control = i % 50 == 7 ? nullptr : &controls[random() % 4];
    directories.push_back(entry.path);
    directories.push_back(Upper(entry.path) + "/");
  }
  for (int i = 0; i < 2000; ++i) {
    directories.push_back(RandomPath(random) + "/");
  }
  const DirAccessIndex index(entries);
  for (const std::string& directory : directories) {
    SCOPED_TRACE(directory);
    std::span<const DirAccess* const> found = index.Matches(directory);
    std::vector<const DirAccess*> expected = WalkEntries(entries, directory);
    EXPECT_EQ(std::vector<const DirAccess*>(found.begin(), found.end()), expected);
  }
  EXPECT_TRUE(DirAccessIndex(SharedList<DirAccess>()).Matches("/").empty());
}

// The first rule in list order whose pattern begins the text.
const Redirect* WalkRules(const SharedList<Redirect>& rules, std::string_view text) {
  for (const Redirect& rule : rules) {
    if (StartsWithNoCase(text, rule.pattern)) {
      return &rule;
    }
  }
  return nullptr;
}

TEST(RedirectIndexTest, GivesTheFirstRuleAWalkMatches) {
  std::mt19937 random(200);
  SharedList<Redirect> rules;
  std::vector<std::string> texts = {"", "a", "A/B", "documents/x"};
  for (int i = 0; i < 200; ++i) {
    std::string pattern = Segments(random, 3);
    if (pattern.empty()) {
      pattern = "x";
    }
    rules.PushFront(Redirect{pattern, "/moved" + std::to_string(i) + ".html"});
    texts.push_back(pattern);
    texts.push_back(Upper(pattern) + "s");
  }
  for (int i = 0; i < 2000; ++i) {
    texts.push_back(Segments(random, 5));
  }
  const RedirectIndex index(rules);
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(index.Find(text), WalkRules(rules, text));
  }
}

// The hosts as a walk finds them: the first of the name with its port, then without it.
const HostConfig& WalkHosts(const ServerConfig& main, std::string_view host) {
  if (host.empty()) {
    return main;
  }
  for (const auto& candidate : main.hosts) {
    if (EqualsNoCase(candidate->name, host)) {
      return *candidate;
    }
  }
  size_t colon = host.rfind(':');
  if (colon == std::string_view::npos || host.find(']', colon) != std::string_view::npos) {
    return main;
  }
  for (const auto& candidate : main.hosts) {
    if (EqualsNoCase(candidate->name, host.substr(0, colon))) {
      return *candidate;
    }
  }
  return main;
}

TEST(HostIndexTest, FindsTheHostAWalkFinds) {
  for (bool with_colon_name : {false, true}) {
    SCOPED_TRACE(with_colon_name ? "a name with a port" : "plain names");
    std::mt19937 random(1000);
    ServerConfig main;
    std::vector<std::string> asked = {"", ":", "unknown.test", "unknown.test:80", "[::1]",
                                      "[::1]:8080", "h7.test:", ":8080"};
    for (int i = 0; i < 1000; ++i) {
      auto host = std::make_unique<VirtualHost>();
      // Names repeat in other cases now and then: the first in the list is the one found.
      host->name = "h" + std::to_string(random() % 700) + ".test";
      if (random() % 2 == 0) {
        host->name = Upper(host->name);
      }
      asked.push_back(host->name);
      asked.push_back(Upper(host->name) + ":8080");
      asked.push_back(host->name + ":" + std::to_string(i));
      main.hosts.push_back(std::move(host));
    }
    if (with_colon_name) {
      auto host = std::make_unique<VirtualHost>();
      host->name = "h7.test:8080";
      main.hosts.push_back(std::move(host));
      auto bracketed = std::make_unique<VirtualHost>();
      bracketed->name = "[::1]";
      main.hosts.push_back(std::move(bracketed));
    }
    IndexConfiguration(main);
    for (const std::string& host : asked) {
      SCOPED_TRACE(host);
      EXPECT_EQ(&FindVirtualHost(main, host), &WalkHosts(main, host));
    }
  }
}

TEST(HostIndexTest, WithoutVirtualHostsEveryNameIsTheMainRecord) {
  ServerConfig main;
  IndexConfiguration(main);
  EXPECT_EQ(&FindVirtualHost(main, "www.example.test"), &main);
}

// The members named `user` of the first group named `group`, as a walk finds them.
std::vector<const GroupMember*> WalkMembers(const SharedList<UserGroup>& groups,
                                            std::string_view group, std::string_view user) {
  std::vector<const GroupMember*> members;
  for (const UserGroup& candidate : groups) {
    if (!EqualsNoCase(TextOf(candidate.name), group)) {
      continue;
    }
    for (const GroupMember& member : candidate.members) {
      if (EqualsNoCase(member.user, user)) {
        members.push_back(&member);
      }
    }
    break;
  }
  return members;
}

TEST(UserGroupIndexTest, GivesTheMembersAWalkOfTheFirstGroupOfTheNameFinds) {
  std::mt19937 random(20);
  SharedList<UserGroup> groups;
  for (int i = 0; i < 100; ++i) {
    UserGroup& group = groups.PushFront();
    std::string name = "group" + std::to_string(random() % 60);
    CopyText(group.name, random() % 2 == 0 ? name : Upper(name));
    for (int m = 0; m < 30; ++m) {
      std::string user = "user" + std::to_string(random() % 20);
      group.members.PushFront(
          GroupMember{random() % 3 == 0 ? Upper(user) : user, "pw" + std::to_string(m)});
    }
  }
  const UserGroupIndex index(groups);
  for (int g = 0; g < 62; ++g) {
    for (int u = 0; u < 22; ++u) {
      std::string group = "Group" + std::to_string(g);
      std::string user = "USER" + std::to_string(u);
      SCOPED_TRACE(group + " " + user);
      std::span<const GroupMember* const> found = index.Members(group, user);
      EXPECT_EQ(std::vector<const GroupMember*>(found.begin(), found.end()),
                WalkMembers(groups, group, user));
    }
  }
  EXPECT_TRUE(NoUserGroups().Members("group1", "user1").empty());
}

class ConfigIndexLoadTest : public ConfigFileTest {};

// A host that takes the main record's list shares its index; a host with its own list, or one that
// took the list before the main record read more entries, has an index of what it holds.
TEST_F(ConfigIndexLoadTest, HostsShareTheIndexOfTheListTheyShare) {
  auto main = Load(
      "doc_root @\n"
      "dir_ctrl open\ndir_index yes\n/dir_ctrl\n"
      "dir_access /early open\n"
      "redirect old /new.html\n"
      "user_group staff\nann pw\n/user_group\n"
      "virtualhost before\n/virtualhost\n"
      "dir_access /late open\n"
      "virtualhost own\ndir_ctrl mine\n/dir_ctrl\ndir_access /mine mine\n/virtualhost\n"
      "virtualhost after\n/virtualhost\n");
  ASSERT_EQ(main->hosts.size(), 3u);
  const HostConfig& after = FindVirtualHost(*main, "after");
  const HostConfig& own = FindVirtualHost(*main, "OWN:8080");
  const HostConfig& before = FindVirtualHost(*main, "before");
  ASSERT_EQ(after.name, "after");
  ASSERT_EQ(own.name, "own");
  ASSERT_EQ(before.name, "before");

  ASSERT_NE(main->dir_access_index, nullptr);
  EXPECT_EQ(after.dir_access_index, main->dir_access_index);
  EXPECT_EQ(after.redirect_index, main->redirect_index);
  EXPECT_EQ(own.user_group_index, main->user_group_index);
  EXPECT_NE(own.dir_access_index, main->dir_access_index);
  EXPECT_EQ(own.dir_access_index->Matches("/mine/").size(), 1u);
  EXPECT_TRUE(own.dir_access_index->Matches("/late/").empty());
  EXPECT_EQ(main->dir_access_index->Matches("/late/").size(), 1u);
  EXPECT_TRUE(before.dir_access_index->Matches("/late/").empty());
  EXPECT_EQ(before.dir_access_index->Matches("/early/").size(), 1u);
  EXPECT_EQ(main->user_group_index->Members("STAFF", "Ann").size(), 1u);
}

}  // namespace
}  // namespace vellod
