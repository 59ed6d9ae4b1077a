// A module library builds against the installed SDK alone.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/test_installation.h"

namespace vellod {
namespace {

// Installs the build tree under a fresh prefix with the CMake named by VELLOD_TEST_CMAKE. It then
// compiles each sample from the installed sdk/samples directory as a shared library, with warnings
// as errors and the installed sdk directory as the only added include path.
TEST(SdkInstallTest, SamplesBuildWithOnlyTheInstalledHeaders) {
  TempDir prefix;
  RunResult installed = RunProgram(std::string(VELLOD_TEST_CMAKE) + " --install '" + BuildDir() +
                                       "' --prefix '" + prefix.path() + "' 2>&1",
                                   "");
  ASSERT_EQ(installed.exit_code, 0) << installed.output;
  const std::string sdk = prefix.path() + "/share/vellod/sdk";
  ASSERT_TRUE(std::filesystem::exists(sdk + "/README.md"));
  ASSERT_TRUE(std::filesystem::exists(prefix.path() + "/share/vellod/modules/isapi/hello.so"));
  struct Case {
    const char* compiler;
    const char* source;
  };
  // hello_service.c is compiled as C++17 (-x c++), so the headers' C++ branches (extern "C",
  // static_assert) are built along with the C11 _Static_assert ones.
  constexpr Case kCases[] = {
      {"cc -std=c11", "show_request.c"}, {"cc -std=c11", "post_echo.c"},
      {"cc -std=c11", "send_file.c"},    {"cc -std=c11", "session_service.c"},
      {"cc -std=c11", "show_servlet.c"}, {"c++ -x c++ -std=c++17", "hello_service.c"},
  };
  for (const Case& c : kCases) {
    // SCOPED_TRACE puts the source name on any failure inside the loop, and EXPECT rather than
    // ASSERT lets every failing sample be reported; each build writes over the same out.so.
    SCOPED_TRACE(c.source);
    RunResult built = RunProgram(
        std::string(c.compiler) + " -shared -fPIC -Wall -Wextra -Werror -I'" + sdk + "' -o '" +
            prefix.path() + "/out.so' '" + sdk + "/samples/" + c.source + "' 2>&1",
        "");
    EXPECT_EQ(built.exit_code, 0) << built.output;
  }
}

}  // namespace
}  // namespace vellod
