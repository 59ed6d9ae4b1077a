#include "access/sessions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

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
    EXPECT_EQ(LoadGeneration(dir.path()), c.generation);
    EXPECT_EQ(ReadBytes(dir.path() + "/qorsess.dat"), c.after);
  }
}

TEST(LoadGenerationTest, RestartsCountOnAndAMissingFileIsNotCreated) {
  TempDir dir;
  dir.Write("qorsess.dat", std::string("\x10\0\0\0", 4));
  EXPECT_EQ(LoadGeneration(dir.path()), 17);
  EXPECT_EQ(LoadGeneration(dir.path()), 18);

  TempDir empty;
  EXPECT_EQ(LoadGeneration(empty.path()), -1);
  EXPECT_FALSE(std::filesystem::exists(empty.path() + "/qorsess.dat"));
}

}  // namespace
}  // namespace vellod
