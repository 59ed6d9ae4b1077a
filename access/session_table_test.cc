#include "access/session_table.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "http/client_connection.h"

namespace vellod {
namespace {

constexpr int kGeneration = 17;
constexpr time_t kStart = 100000;

// The ids of the table from head to tail, checking that `tail` is the last entry and `count`
// the number of entries.
std::vector<int> Ids(SessionTable& table) {
  std::lock_guard guard(table.lock);
  std::vector<int> ids;
  const SessionEntry* last = nullptr;
  for (const SessionEntry* entry = table.head.get(); entry != nullptr; entry = entry->next.get()) {
    ids.push_back(entry->id);
    last = entry;
  }
  EXPECT_EQ(table.tail, last);
  EXPECT_EQ(table.count, static_cast<int>(ids.size()));
  return ids;
}

// Adds a session as a module's first request on a fresh connection would.
void Add(SessionTable& table, int id, int key, time_t now, int value = -1) {
  ClientConnection connection;
  connection.session_key = key;
  connection.session_value = value;
  AddSession(table, id, connection, now);
}

std::string Token(int id, int generation, int key) {
  return "qorsess=" + std::to_string(id) + "-" + std::to_string(generation) + "-" +
         std::to_string(key);
}

TEST(SessionTableTest, FindSessionReadsTheTokenAnywhereInTheCookie) {
  struct Case {
    const char* name;
    std::string cookie;
    int generation;
    bool found;
  };
  const Case kCases[] = {
      {"alone", "qorsess=7-17-1234", kGeneration, true},
      {"between other cookies", "a=1; qorsess=7-17-1234; b=2-3", kGeneration, true},
      {"text after the key ignored", "qorsess=7-17-1234x", kGeneration, true},
      {"blanks and signs", "qorsess= 7-+17- 1234", kGeneration, true},
      {"key 0", "qorsess=7-17-0", kGeneration, false},
      {"second - missing", "qorsess=7-17", kGeneration, false},
      {"no - at all", "qorsess=7", kGeneration, false},
      {"stale generation", "qorsess=7-16-1234", kGeneration, false},
      {"other id", "qorsess=8-17-1234", kGeneration, false},
      {"other key", "qorsess=7-17-1235", kGeneration, false},
      {"name in other case", "QORSESS=7-17-1234", kGeneration, false},
      {"no token", "a=7-17-1234", kGeneration, false},
      {"empty", "", kGeneration, false},
      {"huge numbers", "qorsess=7-17-99999999999999999999", kGeneration, false},
      // Without the generation file the generation is -1, which no token can carry.
      {"generation -1", "qorsess=7--1-1234", -1, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionTable table(600);
    Add(table, 7, 1234, kStart, 42);
    Add(table, 9, 1234, kStart);
    ClientConnection connection;
    connection.session_id = 99;
    connection.session_key = 5;
    connection.session_value = 55;
    EXPECT_EQ(FindSession(table, c.cookie, c.generation, kStart + 10, connection), c.found);
    if (c.found) {
      EXPECT_EQ(connection.session_id, 7);
      EXPECT_EQ(connection.session_key, 1234);
      EXPECT_EQ(connection.session_value, 42);
      EXPECT_EQ(table.tail->expiry, kStart + 10 + 600);  // renewed
    } else {
      EXPECT_EQ(connection.session_id, 0);
      EXPECT_EQ(connection.session_value, -1);
      EXPECT_EQ(table.tail->expiry, kStart + 600);
    }
  }
}

TEST(SessionTableTest, EqualIdsAreFoundNewestFirstAndRemovedByKey) {
  SessionTable table(0);
  Add(table, 7, 100, kStart, 1);
  Add(table, 7, 200, kStart, 2);
  Add(table, 8, 100, kStart, 3);
  EXPECT_EQ(Ids(table), (std::vector<int>{8, 7, 7}));
  EXPECT_EQ(table.added, 3);

  ClientConnection connection;
  ASSERT_TRUE(FindSession(table, Token(7, kGeneration, 100), kGeneration, kStart, connection));
  EXPECT_EQ(connection.session_value, 1);
  EXPECT_EQ(table.tail->expiry, 0);  // no timeout: no expiry

  // Removing the last entry makes its predecessor the tail.
  EXPECT_EQ(RemoveSession(table, 7, connection), 7);
  EXPECT_EQ(connection.session_value, -1);
  EXPECT_EQ(Ids(table), (std::vector<int>{8, 7}));
  EXPECT_FALSE(FindSession(table, Token(7, kGeneration, 100), kGeneration, kStart, connection));
  EXPECT_TRUE(FindSession(table, Token(7, kGeneration, 200), kGeneration, kStart, connection));

  // No entry with that id and the connection's key: nothing changes.
  connection.session_key = 300;
  connection.session_value = 9;
  EXPECT_EQ(RemoveSession(table, 7, connection), 0);
  EXPECT_EQ(connection.session_value, 9);
  EXPECT_EQ(Ids(table), (std::vector<int>{8, 7}));

  connection.session_key = 100;
  EXPECT_EQ(RemoveSession(table, 8, connection), 8);
  connection.session_key = 200;
  EXPECT_EQ(RemoveSession(table, 7, connection), 7);
  EXPECT_EQ(Ids(table), (std::vector<int>{}));
  Add(table, 5, 1, kStart);
  EXPECT_EQ(Ids(table), (std::vector<int>{5}));
  EXPECT_EQ(table.added, 4);
}

TEST(SessionTableTest, SweepRemovesEntriesUnusedForLongerThanTheTimeout) {
  SessionTable table(600);
  // Head to tail: 6 5 4 3 2 1; 3 is used later than the rest.
  for (int id = 1; id <= 6; ++id) {
    Add(table, id, 10 + id, kStart);
  }
  ClientConnection connection;
  ASSERT_TRUE(FindSession(table, Token(3, kGeneration, 13), kGeneration, kStart + 591, connection));

  ExpireSessions(table, kStart + 600);  // not yet earlier than now
  EXPECT_EQ(Ids(table), (std::vector<int>{6, 5, 4, 3, 2, 1}));
  ExpireSessions(table, kStart + 601);  // last used 601 s ago: gone; 3, used 10 s ago, stays
  EXPECT_EQ(Ids(table), (std::vector<int>{3}));
  Add(table, 7, 17, kStart + 601);
  EXPECT_EQ(Ids(table), (std::vector<int>{7, 3}));
  ExpireSessions(table, kStart + 1192);
  EXPECT_EQ(Ids(table), (std::vector<int>{7}));
  EXPECT_EQ(table.added, 7);
}

TEST(SessionTableTest, WithoutTimeoutEntriesNeverExpire) {
  SessionTable table(0);
  Add(table, 1, 11, kStart);
  Add(table, 2, 12, kStart);
  ExpireSessions(table, kStart + 1000000000);
  EXPECT_EQ(Ids(table), (std::vector<int>{2, 1}));
}

TEST(SessionTableTest, ResetEmptiesTheTableAndSetsItsTimeout) {
  SessionTable table(0);
  Add(table, 1, 11, kStart);
  ResetSessionTable(table, 30);
  EXPECT_EQ(Ids(table), (std::vector<int>{}));
  EXPECT_EQ(table.added, 0);
  Add(table, 2, 12, kStart);
  EXPECT_EQ(table.head->expiry, kStart + 30);
}

// One module request on `connection`: the module sees `kept_key` and leaves `id` and `key` in
// the request.
bool RunModule(SessionTable& table, ClientConnection& connection, int kept_key, int id, int key) {
  HttpRequest request{};
  request.session_id = id;
  request.session_key = key;
  return FinishModuleSession(table, connection, request, kept_key, kStart);
}

TEST(SessionTableTest, ModulesStartRenewAndEndSessions) {
  SessionTable table(600);
  ClientConnection connection;

  // No session and the module sets none: nothing happens.
  EXPECT_FALSE(RunModule(table, connection, 500, 0, 500));
  EXPECT_EQ(Ids(table), (std::vector<int>{}));

  // The module starts session 7; its token carries the key handed out.
  EXPECT_FALSE(RunModule(table, connection, 501, 7, 501));
  EXPECT_EQ(connection.session_id, 7);
  EXPECT_EQ(connection.session_key, 501);
  EXPECT_EQ(Ids(table), (std::vector<int>{7}));
  ClientConnection later;
  EXPECT_TRUE(FindSession(table, Token(7, kGeneration, 501), kGeneration, kStart, later));

  // The module keeps the session: the table stays as it is.
  EXPECT_FALSE(RunModule(table, connection, 502, 7, 502));
  EXPECT_EQ(connection.session_key, 501);
  EXPECT_EQ(Ids(table), (std::vector<int>{7}));

  // The module renews the key: a further entry under the new key; the old one stays.
  EXPECT_FALSE(RunModule(table, connection, 503, 7, 0));
  EXPECT_EQ(connection.session_key, 503);
  EXPECT_EQ(Ids(table), (std::vector<int>{7, 7}));
  EXPECT_TRUE(FindSession(table, Token(7, kGeneration, 503), kGeneration, kStart, later));
  EXPECT_TRUE(FindSession(table, Token(7, kGeneration, 501), kGeneration, kStart, later));

  // The module ends the session: the entry of the connection's key goes, the connection closes.
  EXPECT_TRUE(RunModule(table, connection, 504, 0, 504));
  EXPECT_EQ(connection.session_id, 0);
  EXPECT_EQ(connection.session_value, -1);
  EXPECT_FALSE(FindSession(table, Token(7, kGeneration, 503), kGeneration, kStart, later));
  EXPECT_EQ(Ids(table), (std::vector<int>{7}));
}

TEST(SessionTableTest, HandlersAndTheSweepShareTheTable) {
  SessionTable table(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&table, t] {
      for (int i = 1; i <= 2000; ++i) {
        ClientConnection connection;
        connection.session_key = i;
        int id = t * 10000 + i;
        AddSession(table, id, connection, kStart);
        (void)FindSession(table, Token(id, kGeneration, i), kGeneration, kStart, connection);
        EXPECT_EQ(RemoveSession(table, id, connection), id);
      }
    });
  }
  threads.emplace_back([&table] {
    for (int i = 0; i < 2000; ++i) {
      ExpireSessions(table, kStart);  // nothing is due yet
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(Ids(table), (std::vector<int>{}));
  EXPECT_EQ(table.added, 8000);
}

}  // namespace
}  // namespace vellod
