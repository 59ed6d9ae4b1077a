/*
 * Tests GetEnvironmentValueFrom against a temporary fallback file holding comment, plain, quoted
 * and exported lines, and the length cut on process values.
 */
#include "base/environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"

namespace vellod {
namespace {

TEST(EnvironmentTest, ProcessFirstThenFallbackFile) {
  TempDir dir;
  std::string file = dir.Write("environment",
                               "# comment\nPLAIN=one\nQUOTED=\"two words\"\n"
                               "export EXPORTED=three\nVELLOD_TEST_BOTH=file\n");
  ::setenv("VELLOD_TEST_BOTH", "process", 1);
  // The process value wins over the file's line for the same name.
  EXPECT_EQ(GetEnvironmentValueFrom("VELLOD_TEST_BOTH", file), "process");
  EXPECT_EQ(GetEnvironmentValueFrom("PLAIN", file), "one");
  EXPECT_EQ(GetEnvironmentValueFrom("QUOTED", file), "two words");
  EXPECT_EQ(GetEnvironmentValueFrom("EXPORTED", file), "three");
  EXPECT_EQ(GetEnvironmentValueFrom("MISSING_NAME_X", file), "");
  EXPECT_EQ(GetEnvironmentValueFrom("", file), "");
  // A name containing '=' is refused outright.
  EXPECT_EQ(GetEnvironmentValueFrom("A=B", file), "");
  // A fallback file that does not exist gives an empty value, not an error.
  EXPECT_EQ(GetEnvironmentValueFrom("PLAIN", dir.path() + "/absent"), "");
}

TEST(EnvironmentTest, LongValuesAreCut) {
  ::setenv("VELLOD_TEST_LONG", std::string(1000, 'v').c_str(), 1);
  // 1000 characters come back as kMaxEnvironmentValue (259).
  EXPECT_EQ(GetEnvironmentValue("VELLOD_TEST_LONG"), std::string(kMaxEnvironmentValue, 'v'));
}

}  // namespace
}  // namespace vellod
