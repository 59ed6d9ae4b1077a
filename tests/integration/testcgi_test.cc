/*
 * Runs the built testcgi program with extra arguments and empty input, then checks its output.
 * There must be a fixed Content-Type header and opening text, followed by exactly four non-empty
 * lines, each ended by "<br>\n", with 2001 somewhere in them.
 */
#include <gtest/gtest.h>

#include "tests/support/test_installation.h"

namespace vellod {
namespace {

TEST(TestCgiTest, WritesExactlyItsFixedReply) {
  RunResult run = RunProgram(BuildDir() + "/testcgi ignored arguments < /dev/null", "");
  EXPECT_EQ(run.exit_code, 0);
  const std::string expected_start =
      "Content-Type: text/html\n\nthis is the test cgi.....<br>\n<br>\n";
  ASSERT_EQ(run.output.compare(0, expected_start.size(), expected_start), 0) << run.output;
  // Then exactly four banner lines, each ended by "<br>\n", and nothing else.
  std::string banners = run.output.substr(expected_start.size());
  int lines = 0;
  size_t pos = 0;
  while (pos < banners.size()) {
    size_t end = banners.find("<br>\n", pos);
    ASSERT_NE(end, std::string::npos) << banners;
    EXPECT_GT(end, pos) << "an empty banner line";
    // Adding 5 skips the 5-byte "<br>\n" ending.
    pos = end + 5;
    ++lines;
  }
  EXPECT_EQ(lines, 4);
  EXPECT_NE(banners.find("2001"), std::string::npos);
}

}  // namespace
}  // namespace vellod
