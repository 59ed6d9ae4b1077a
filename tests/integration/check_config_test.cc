/*
 * Runs the built vellod binary against fresh test installations and checks its exit code and
 * output. With --check-config, a default installation passes silently, and a configuration without
 * doc_root or without a usable HTTP listening address fails with code 1. A missing installation or
 * an empty error catalogue fails with its own message, and where the check fails a real start with
 * S must fail too. --help and --version run without an installation directory.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/test_installation.h"

namespace vellod {
namespace {

std::string Vellod() { return BuildDir() + "/vellod"; }

TEST(CheckConfigTest, DefaultInstallationLoadsWithoutMessages) {
  TestInstallation install;
  RunResult run = RunProgram(Vellod() + " --check-config", install.dir());
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output, "");
}

TEST(CheckConfigTest, ConfigurationWithoutDocRootFails) {
  TestInstallation install;
  // The whole file is replaced by these two lines, so no doc_root is set; the output must name
  // message 1322.
  install.WriteFile("/config/qorhttp.cfg", "httplisten 127.0.0.1:0\nhandlers 2\n");
  RunResult run = RunProgram(Vellod() + " --check-config", install.dir());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("1322"), std::string::npos) << run.output;
}

// IPv6 listening addresses are left out by the loader with message 1341, so that neither a
// check nor a start reads "::1:18191" as some host on port 80 or "[::1]:8080" as a host name.
TEST(CheckConfigTest, Ipv6ListenAddressesAreLeftOutWithAMessage) {
  struct Case {
    const char* value;
    int exit_code;  // 1: no HTTP address is left, the start fails as well
  };
  const Case kCases[] = {
      {"::1:18191", 1},
      {"[::1]:8080", 1},
      {"[::1]", 1},
      {"[::1]:8080,127.0.0.1:0", 0},
      {"127.0.0.1:0", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.value);
    TestInstallation install;
    install.SetConfigValue("/config/qorhttp.cfg", "httplisten", c.value);
    RunResult run = RunProgram(Vellod() + " --check-config", install.dir());
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    const bool ipv6 = std::string(c.value).find(':') != std::string(c.value).rfind(':') ||
                      std::string(c.value).find('[') != std::string::npos;
    EXPECT_EQ(run.output.find("1341") != std::string::npos, ipv6) << run.output;
    // Only where the check fails is a real start tried, and it must fail as well.
    if (c.exit_code == 1) {
      RunResult start = RunProgram(Vellod() + " S", install.dir());
      EXPECT_NE(start.exit_code, 0) << "a start must fail as the check did";
    }
  }
}

TEST(CheckConfigTest, MissingInstallationOrCatalogue) {
  TestInstallation install;
  // A directory that does not exist is given in place of the installation.
  RunResult missing = RunProgram(Vellod() + " --check-config", install.dir() + "/nowhere");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("Product not installed properly"), std::string::npos);

  // An empty qorerr.txt gets the same "file not found" message as a missing one.
  install.WriteFile("/config/qorerr.txt", "");
  RunResult no_catalogue = RunProgram(Vellod() + " --check-config", install.dir());
  EXPECT_EQ(no_catalogue.exit_code, 1);
  EXPECT_NE(no_catalogue.output.find("qorerr.txt file not found"), std::string::npos);
}

TEST(CheckConfigTest, HelpAndVersion) {
  RunResult help = RunProgram(Vellod() + " --help", "");
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.output.find("--check-config"), std::string::npos);
  RunResult version = RunProgram(Vellod() + " --version", "");
  EXPECT_EQ(version.exit_code, 0);
  // rfind at position 0 tests that the output begins with "vellod" and a blank.
  EXPECT_EQ(version.output.rfind("vellod ", 0), 0u);
}

}  // namespace
}  // namespace vellod
