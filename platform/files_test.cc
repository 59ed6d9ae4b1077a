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
  std::string bytes("a\0b\r\n", 5);
  ASSERT_TRUE(WriteWholeFile(path, bytes).ok());
  ASSERT_TRUE(AppendToFile(path, "tail", false).ok());
  std::string read;
  SysResult r = ReadWholeFile(path, read);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(read, bytes + "tail");
  EXPECT_EQ(r.value, 9);
}

TEST(FilesTest, FailuresCarryTheirErrno) {
  TempDir dir;
  std::string read = "stale";
  EXPECT_EQ(ReadWholeFile(dir.path() + "/missing", read).error, ENOENT);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(ReadWholeFile(dir.path(), read).error, EISDIR);
  EXPECT_EQ(AppendToFile(dir.path() + "/missing", "x", false).error, ENOENT);
  EXPECT_TRUE(AppendToFile(dir.path() + "/created", "x", true).ok());
  EXPECT_TRUE(IsRegularFile(dir.path() + "/created"));
  EXPECT_TRUE(IsDirectory(dir.path()));
  EXPECT_FALSE(IsDirectory(dir.path() + "/created"));
}

}  // namespace
}  // namespace vellod
