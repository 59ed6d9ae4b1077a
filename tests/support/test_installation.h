#pragma once

#include <string>

#include "tests/support/temp_dir.h"

namespace vellod {

// BuildDir() / SourceDir()
//
// The build tree (holding vellod, testcgi, dist/ and qor/) and the source tree, as CTest passes
// them in VELLOD_BUILD_DIR and VELLOD_SOURCE_DIR.
std::string BuildDir();
std::string SourceDir();

// PristineInstallDir()
//
// The build's copy of dist/ (BuildDir() + "/dist"), which every build keeps exactly as dist/ is.
// Runs of build/vellod use and write to qor/ beside it, never to it; tests read this one.
std::string PristineInstallDir();

// PatternBytes()
//
// `size` letters in a pattern whose period is far longer than any piece a reply is cut into, for
// files whose every byte a test compares.
std::string PatternBytes(size_t size);

// TestInstallation
//
// A private copy of the pristine installation (build/dist/) in a temporary directory, so that a
// test may change its configuration and let the server write its logs there. What a person's run
// left in build/qor/ never reaches it.
class TestInstallation {
 public:
  TestInstallation();

  const std::string& dir() const { return dir_.path(); }

  // Path() is dir() + name; name starts with "/" ("/config/qorhttp.cfg").
  std::string Path(const std::string& name) const { return dir_.path() + name; }

  // WriteFile() replaces the file `name` (starting with "/") of the installation.
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;

  // SetConfigValue() replaces every line of the configuration file `name` whose key is `key`
  // (compared without regard to case; comment lines stay) by "key value", and appends that line
  // when the file has none.
  void SetConfigValue(const std::string& name, const std::string& key,
                      const std::string& value) const;

  // RemoveConfigKey() drops every line of `name` whose key is `key`.
  void RemoveConfigKey(const std::string& name, const std::string& key) const;

 private:
  TempDir dir_;
};

// RunResult / RunProgram()
//
// Runs `command` through /bin/sh with QORDIR set to `qordir` (when not empty), capturing its
// standard output and exit status.
struct RunResult {
  int exit_code = -1;
  std::string output;
};
RunResult RunProgram(const std::string& command, const std::string& qordir);

}  // namespace vellod
