// A test installation starts from dist/ as it stands, whatever a person's run of the build left in
// the installation directory that the run uses (qor/ beside the program): lines of its requests in
// the access log, an edited configuration, a session file, its server log and its lock.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_installation.h"
#include "tests/support/test_server.h"

namespace vellod {
namespace {

namespace fs = std::filesystem;

// ScratchBuildTree
//
// The build tree in all but its run directory: every entry of BuildDir() is linked into a
// temporary directory, except qor/, which is a copy. VELLOD_BUILD_DIR names it while the object
// lives, so the test can leave in qor/ what a run leaves without touching the person's own.
class ScratchBuildTree {
 public:
  ScratchBuildTree() {
    const char* saved = ::getenv("VELLOD_BUILD_DIR");
    had_saved_ = saved != nullptr;
    saved_ = had_saved_ ? saved : "";
    for (const fs::directory_entry& entry : fs::directory_iterator(BuildDir())) {
      fs::path target = fs::path(dir_.path()) / entry.path().filename();
      if (entry.path().filename() == "qor") {
        fs::copy(entry.path(), target, fs::copy_options::recursive);
      } else {
        fs::create_symlink(entry.path(), target);
      }
    }
    ::setenv("VELLOD_BUILD_DIR", dir_.path().c_str(), 1);
  }
  ~ScratchBuildTree() {
    if (had_saved_) {
      ::setenv("VELLOD_BUILD_DIR", saved_.c_str(), 1);
    } else {
      ::unsetenv("VELLOD_BUILD_DIR");
    }
  }
  ScratchBuildTree(const ScratchBuildTree&) = delete;
  ScratchBuildTree& operator=(const ScratchBuildTree&) = delete;

  // RunDir() is the installation directory that a run of this build uses and writes to.
  std::string RunDir() const { return dir_.path() + "/qor"; }

 private:
  TempDir dir_;
  bool had_saved_ = false;
  std::string saved_;
};

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Append(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << bytes;
}

// Every regular file below `root` by its name relative to it, with its bytes; the module
// libraries and the SDK that the build adds to the installation (modules/, sdk/) are left out.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    if (name.starts_with("modules/") || name.starts_with("sdk/")) {
      continue;
    }
    if (entry.is_regular_file()) {
      files[name] = ReadBytes(entry.path());
    }
  }
  return files;
}

// The names whose bytes differ between the two trees, or that only one of them has.
std::vector<std::string> Differences(const std::map<std::string, std::string>& a,
                                     const std::map<std::string, std::string>& b) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : a) {
    auto other = b.find(name);
    if (other == b.end() || other->second != bytes) {
      names.push_back(name);
    }
  }
  for (const auto& [name, bytes] : b) {
    if (a.count(name) == 0) {
      names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> AccessLogEntries(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') {
      lines.push_back(line);
    }
  }
  return lines;
}

TEST(PristineInstallationTest, TestsSeeNothingThatARunLeftInItsDirectory) {
  ScratchBuildTree build;
  const fs::path run = build.RunDir();
  Append(run / "logs/access.log",
         "127.0.0.1 - - [01/Feb/2030:10:00:00 +0000] \"GET+/left-by-the-run+HTTP/1.1\" 200 5 "
         "\"-\" \"curl/7.88.1\"\r\n");
  Append(run / "config/qorhttp.cfg", "\n# edited while the server ran\ncache_size 1K\n");
  Append(run / "admin/qorserver.log", "1001 left by the run\n");
  std::ofstream(run / "qorsess.dat", std::ios::binary) << std::string("\x07\0\0\0", 4);
  std::ofstream(run / "vellod.lock") << "";

  TestInstallation install;
  EXPECT_EQ(Differences(FilesBelow(install.dir()), FilesBelow(SourceDir() + "/dist")),
            std::vector<std::string>{});
  EXPECT_EQ(install.ReadFile("/config/qorhttp.cfg").find("edited while the server ran"),
            std::string::npos);

  TestServer server(install);
  ASSERT_TRUE(server.Start()) << server.Log() << server.Errors();
  EXPECT_EQ(Exchange(server.port(), "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status,
            200);
  ASSERT_EQ(server.Stop(), 0);
  const std::string log = install.ReadFile("/logs/access.log");
  const std::vector<std::string> entries = AccessLogEntries(log);
  ASSERT_EQ(entries.size(), 1u) << log;
  EXPECT_NE(entries[0].find("\"GET+/index.html+HTTP/1.1\" 200"), std::string::npos) << log;
}

}  // namespace
}  // namespace vellod
