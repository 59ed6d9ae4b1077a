#include "tests/support/test_installation.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace vellod {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
  const char* value = ::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : fallback;
}

}  // namespace

std::string BuildDir() { return EnvOr("VELLOD_BUILD_DIR", VELLOD_TEST_BUILD_DIR); }
std::string SourceDir() { return EnvOr("VELLOD_SOURCE_DIR", VELLOD_TEST_SOURCE_DIR); }

TestInstallation::TestInstallation() {
  std::filesystem::copy(
      BuildDir() + "/qor", dir_.path(),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

void TestInstallation::WriteFile(const std::string& name, const std::string& bytes) const {
  dir_.Write(name.substr(1), bytes);
}

std::string TestInstallation::ReadFile(const std::string& name) const {
  std::ifstream in(Path(name), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

RunResult RunProgram(const std::string& command, const std::string& qordir) {
  std::string full = qordir.empty() ? command : "QORDIR='" + qordir + "' " + command;
  RunResult result;
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) {
    return result;
  }
  char chunk[4096];
  size_t n;
  while ((n = ::fread(chunk, 1, sizeof chunk, pipe)) > 0) {
    result.output.append(chunk, n);
  }
  int status = ::pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace vellod
