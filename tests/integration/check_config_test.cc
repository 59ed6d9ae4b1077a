#include <gtest/gtest.h>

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
  install.WriteFile("/config/qorhttp.cfg", "httplisten 127.0.0.1:0\nhandlers 2\n");
  RunResult run = RunProgram(Vellod() + " --check-config", install.dir());
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.output.find("1322"), std::string::npos) << run.output;
}

TEST(CheckConfigTest, MissingInstallationOrCatalogue) {
  TestInstallation install;
  RunResult missing = RunProgram(Vellod() + " --check-config", install.dir() + "/nowhere");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.output.find("Product not installed properly"), std::string::npos);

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
  EXPECT_EQ(version.output.rfind("vellod ", 0), 0u);
}

}  // namespace
}  // namespace vellod
