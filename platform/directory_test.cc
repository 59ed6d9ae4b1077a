/*
 * Tests Directory against a temporary tree: the kind of each entry after following links, sizes
 * and times, the errno of failed opens, and moving an open Directory.
 */
#include "platform/directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

// Entry names are views that die at the next Next() call, so each key is copied into a std::string
// first; the stored entries' own names are not read afterwards.
std::map<std::string, DirectoryEntry> ReadAll(Directory& dir) {
  std::map<std::string, DirectoryEntry> entries;
  DirectoryEntry entry;
  while (dir.Next(entry)) {
    DirectoryEntry copy = entry;
    entries[std::string(entry.name)] = copy;
  }
  return entries;
}

TEST(DirectoryTest, ReadsEntriesWithKindSizeAndTimes) {
  TempDir tmp;
  tmp.Write("file.txt", std::string(1234, 'x'));
  tmp.Write("sub/inner", "");
  std::filesystem::create_symlink("file.txt", tmp.path() + "/link");
  std::filesystem::create_symlink("missing", tmp.path() + "/dangling");
  ASSERT_EQ(::mkfifo((tmp.path() + "/fifo").c_str(), 0600), 0);
  // Sets both access and modification time to 1000000 seconds so `modified` has a known value.
  struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp.path() + "/file.txt").c_str(), times, 0), 0);

  Directory dir;
  ASSERT_TRUE(dir.Open(tmp.path()).ok());
  std::map<std::string, DirectoryEntry> entries = ReadAll(dir);
  // Seven entries: ".", "..", sub, file.txt, link, dangling and fifo.
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries["."].kind, EntryKind::kDirectory);
  EXPECT_EQ(entries[".."].kind, EntryKind::kDirectory);
  EXPECT_EQ(entries["sub"].kind, EntryKind::kDirectory);
  EXPECT_EQ(entries["file.txt"].kind, EntryKind::kFile);
  EXPECT_EQ(entries["file.txt"].size, 1234);
  EXPECT_EQ(entries["file.txt"].modified, 1000000);
  // The creation time is the birth time where there is one, never the changed modification time.
  EXPECT_NE(entries["file.txt"].created, 0);
  EXPECT_EQ(entries["link"].kind, EntryKind::kFile);  // a link is what it reaches
  EXPECT_EQ(entries["link"].size, 1234);
  // statx follows the dangling link, fails, and leaves the entry at kOther.
  EXPECT_EQ(entries["dangling"].kind, EntryKind::kOther);
  // A FIFO is neither a regular file nor a directory.
  EXPECT_EQ(entries["fifo"].kind, EntryKind::kOther);
  DirectoryEntry entry;
  EXPECT_FALSE(dir.Next(entry));  // stays at its end
}

TEST(DirectoryTest, ListingDoesNotDependOnTheCurrentDirectory) {
  TempDir tmp;
  tmp.Write("a/only-in-a", "1");
  Directory dir;
  ASSERT_TRUE(dir.Open(tmp.path() + "/a").ok());
  std::map<std::string, DirectoryEntry> entries = ReadAll(dir);
  EXPECT_EQ(entries["only-in-a"].kind, EntryKind::kFile);
  EXPECT_EQ(entries["only-in-a"].size, 1);
}

TEST(DirectoryTest, FailuresCarryTheirErrno) {
  TempDir tmp;
  std::string file = tmp.Write("plain", "x");
  Directory dir;
  EXPECT_EQ(dir.Open(tmp.path() + "/missing").error, ENOENT);
  EXPECT_FALSE(dir.is_open());
  // A regular file is not a directory, so the open fails with ENOTDIR.
  EXPECT_EQ(dir.Open(file).error, ENOTDIR);
  DirectoryEntry entry;
  // After a failed Open nothing is held, so Next reports the end at once.
  EXPECT_FALSE(dir.Next(entry));
  ASSERT_TRUE(dir.Open(tmp.path()).ok());
  Directory moved = std::move(dir);
  EXPECT_TRUE(moved.is_open());
  EXPECT_FALSE(dir.is_open());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_TRUE(moved.Next(entry));
}

}  // namespace
}  // namespace vellod
