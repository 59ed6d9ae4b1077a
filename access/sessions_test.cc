/*
 * Checks the counter file, key randomness and the clock-bound session wrappers, using temporary
 * directories and by publishing chosen times on the shared clock. Each generation case writes the
 * file, loads once, and compares both the returned number and the bytes left on disk.
 */
#include "access/sessions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "access/session_table.h"
#include "base/http_date.h"
#include "http/client_connection.h"
#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

// Returns the whole file as raw bytes, so embedded zero bytes are compared too.
std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(LoadGenerationTest, IncreasesTheStoredNumberAtEveryStart) {
  struct Case {
    const char* name;
    std::string before;
    int generation;
    std::string after;
  };
  const Case kCases[] = {
      {"sixteen", std::string("\x10\0\0\0", 4), 17, std::string("\x11\0\0\0", 4)},
      {"carry into the second byte", std::string("\xff\0\0\0", 4), 256, std::string("\0\1\0\0", 4)},
      {"bytes behind the number stay", std::string("\x01\0\0\0xyz", 7), 2,
       std::string("\x02\0\0\0xyz", 7)},
      {"empty file counts from 0", "", 1, std::string("\x01\0\0\0", 4)},
      {"short file counts its bytes", std::string("\x05\0", 2), 6, std::string("\x06\0\0\0", 4)},
      {"minus one becomes 0", "\xff\xff\xff\xff", 0, std::string("\0\0\0\0", 4)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("qorsess.dat", c.before);
    // One load both returns the incremented number and rewrites the file.
    EXPECT_EQ(LoadGeneration(dir.path()), c.generation);
    EXPECT_EQ(ReadBytes(dir.path() + "/qorsess.dat"), c.after);
  }
}

TEST(LoadGenerationTest, RestartsCountOnAndAMissingFileIsNotCreated) {
  TempDir dir;
  dir.Write("qorsess.dat", std::string("\x10\0\0\0", 4));
  EXPECT_EQ(LoadGeneration(dir.path()), 17);
  // A second load counts on from the number the first one wrote.
  EXPECT_EQ(LoadGeneration(dir.path()), 18);

  TempDir empty;
  // A directory without the file yields -1 and, because the stream never creates files, stays
  // empty.
  EXPECT_EQ(LoadGeneration(empty.path()), -1);
  EXPECT_FALSE(std::filesystem::exists(empty.path() + "/qorsess.dat"));
}

TEST(SessionKeyTest, KeysArePositiveAndUnpredictable) {
  std::set<int> keys;
  for (int i = 0; i < 1000; ++i) {
    int key = NewSessionKey();
    EXPECT_GT(key, 0);
    keys.insert(key);
  }
  // A counter would give neighbours; random 31-bit keys almost never repeat or sit side by side.
  EXPECT_GE(keys.size(), 998u);
  // Counts sorted neighbours closer than 1000 apart, which a sequential or weak source would
  // produce often.
  int neighbours = 0;
  for (auto it = keys.begin(); std::next(it) != keys.end(); ++it) {
    neighbours += *std::next(it) - *it < 1000 ? 1 : 0;
  }
  EXPECT_LT(neighbours, 10);
}

TEST(ServiceSessionsTest, TheServiceTableFollowsTheGenerationAndTheCachedClock) {
  const int generation = 17;
  // The wrappers read this published time, so each Publish moves the test's now.
  TheClock().Publish(100000);
  SessionTable table(600);

  // A module starts a session with the key handed to it.
  int key = NewSessionKey();
  ClientConnection first;
  HttpRequest request{};
  request.session_id = 7;
  request.session_key = key;
  // A fresh connection with id 7 starts a session, so this returns false and leaves one entry
  // keyed by `key`.
  EXPECT_FALSE(FinishModuleSession(table, first, request, key));
  std::string token = "qorsess=7-17-" + std::to_string(key);

  ClientConnection second;
  FindSession(table, "theme=dark; " + token, generation, second);
  EXPECT_EQ(second.session_id, 7);
  // The generation does not match, so nothing is found and the connection's session_id is reset to
  // 0.
  FindSession(table, "qorsess=7-16-" + std::to_string(key), generation,
              second);  // a token of the previous start
  EXPECT_EQ(second.session_id, 0);

  // Found at 100300, the session expires at 100900: the sweep at 100901 removes it.
  TheClock().Publish(100300);
  // Found at 100300 with timeout 600, the entry's expiry becomes 100900.
  FindSession(table, token, generation, second);
  TheClock().Publish(100900);
  ExpireSessions(table);
  // The sweep at 100900 kept the entry because its expiry is not earlier than now; this find
  // renews it to 101500.
  FindSession(table, token, generation, second);
  EXPECT_EQ(second.session_id, 7);
  TheClock().Publish(102000);
  // At 102000 the expiry 101500 has passed, so the sweep removes the entry and the next find
  // fails.
  ExpireSessions(table);
  FindSession(table, token, generation, second);
  EXPECT_EQ(second.session_id, 0);

  // A stop empties the table.
  TheClock().Publish(100000);
  ClientConnection third;
  EXPECT_FALSE(FinishModuleSession(table, third, request, key));  // the session starts again
  FindSession(table, token, generation, second);
  EXPECT_EQ(second.session_id, 7);
  // Reset drops every entry, so the token that matched just before no longer does.
  ResetSessionTable(table, 600);
  FindSession(table, token, generation, second);
  EXPECT_EQ(second.session_id, 0);
}

}  // namespace
}  // namespace vellod
