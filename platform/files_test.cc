/*
 * Tests the file helpers: an exact write, append and read round trip, the errno carried by each
 * kind of failure, and that descriptor and path status agree.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

TEST(FilesTest, WriteAppendReadRoundTrip) {
  TempDir dir;
  std::string path = dir.path() + "/f.bin";
  // A NUL, carriage return and line feed prove bytes pass untranslated; the explicit length keeps
  // the NUL, which a bare literal would end at.
  std::string bytes("a\0b\r\n", 5);
  ASSERT_TRUE(WriteWholeFile(path, bytes).ok());
  ASSERT_TRUE(AppendToFile(path, "tail", false).ok());
  std::string read;
  SysResult r = ReadWholeFile(path, read);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(read, bytes + "tail");
  // Nine bytes: the five written plus the four of "tail".
  EXPECT_EQ(r.value, 9);
}

TEST(FilesTest, FailuresCarryTheirErrno) {
  TempDir dir;
  std::string read = "stale";
  EXPECT_EQ(ReadWholeFile(dir.path() + "/missing", read).error, ENOENT);
  EXPECT_TRUE(read.empty());
  // A directory opens read-only but is refused with EISDIR before any read.
  EXPECT_EQ(ReadWholeFile(dir.path(), read).error, EISDIR);
  // Without `create`, appending to a missing file fails instead of making one.
  EXPECT_EQ(AppendToFile(dir.path() + "/missing", "x", false).error, ENOENT);
  EXPECT_TRUE(AppendToFile(dir.path() + "/created", "x", true).ok());
  EXPECT_TRUE(IsRegularFile(dir.path() + "/created"));
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_FALSE(IsDirectory(dir.path() + "/created"));
}

TEST(FilesTest, OpenStatusAndReadFully) {
  TempDir dir;
  std::string path = dir.Write("data.txt", "0123456789");
  UniqueFd fd;
  ASSERT_TRUE(OpenForReading(path.c_str(), fd).ok());
  FileStatus by_fd;
  FileStatus by_path;
  ASSERT_TRUE(StatusOfFd(fd.get(), by_fd).ok());
  ASSERT_TRUE(StatusOfPath(path.c_str(), by_path).ok());
  EXPECT_EQ(by_fd.size, 10);
  EXPECT_TRUE(by_fd.is_regular);
  EXPECT_EQ(by_fd.serial, by_path.serial);
  EXPECT_EQ(by_fd.modified, by_path.modified);
  char buffer[16] = {};
  SysResult r = ReadFully(fd.get(), buffer, sizeof buffer);  // stops at the end of the file
  EXPECT_EQ(r.value, 10);
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
  FileStatus of_dir;
  ASSERT_TRUE(StatusOfPath(dir.path().c_str(), of_dir).ok());
  EXPECT_TRUE(of_dir.is_directory);
  EXPECT_EQ(OpenForReading((dir.path() + "/missing").c_str(), fd).error, ENOENT);
  // A failed open leaves `fd` holding no descriptor.
  EXPECT_FALSE(fd.valid());
}

}  // namespace
}  // namespace vellod
